#version 450
// A 2D vertex moved by an offset of its instance and coloured by a colour of its instance.
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 instanceColor;
layout(location = 2) in vec2 instanceOffset;
layout(location = 0) out vec4 vertexColor;

void main()
{
    vertexColor = instanceColor;
    gl_Position = vec4(position + instanceOffset, 0.0, 1.0);
}

#version 450
// A 2D vertex with its texture coordinates.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texcoord;
layout(location = 0) out vec2 vertexTexcoord;

void main()
{
    vertexTexcoord = texcoord;
    gl_Position = vec4(position, 0.0, 1.0);
}

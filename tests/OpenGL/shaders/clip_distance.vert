#version 450
// The draw vertex shader's inputs, with one clip distance: positive left of x = 0.
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 vertexColor;

out gl_PerVertex {
    vec4 gl_Position;
    float gl_ClipDistance[1];
};

void main()
{
    vertexColor = color;
    gl_Position = vec4(position, 0.0, 1.0);
    gl_ClipDistance[0] = -position.x - 0.5;
}

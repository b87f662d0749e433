#version 450
// A coloured 2D vertex, tinted, moved and put at a depth by push constants.
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 vertexColor;

layout(push_constant) uniform FrameConstants {
    vec4 tint;
    vec2 offset;
    float depth;
} constants;

void main()
{
    vertexColor = color * constants.tint;
    gl_Position = vec4(position + constants.offset, constants.depth, 1.0);
}

#version 450
// The vertex shader of the draw tests: a coloured 2D vertex, moved and tinted by push constants, and
// moved once more per instance.
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 vertexColor;

layout(push_constant) uniform DrawConstants {
    vec4 tint;
    vec2 offset;
    float instanceStep;
    float depth;
} constants;

void main()
{
    vertexColor = color * constants.tint;
    vec2 shift = constants.offset + vec2(constants.instanceStep * float(gl_InstanceIndex), 0.0);
    gl_Position = vec4(position + shift, constants.depth, 1.0);
}

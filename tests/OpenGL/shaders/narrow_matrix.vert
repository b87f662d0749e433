#version 450
// Push constants holding a matrix whose columns are packed closer than a uniform block allows.
layout(push_constant) uniform PushConstants {
    mat2 rotation;
} pushConstants;

layout(location = 0) in vec2 position;

void main()
{
    gl_Position = vec4(pushConstants.rotation * position, 0.0, 1.0);
}

#version 450
// A uniform block at set 1 and push constants.
layout(set = 1, binding = 0) uniform Transform {
    mat4 modelViewProjection;
} transform;

layout(push_constant) uniform PushConstants {
    vec4 offset;
} pushConstants;

layout(location = 0) in vec3 position;

void main()
{
    gl_Position = transform.modelViewProjection * vec4(position, 1.0) + pushConstants.offset;
}

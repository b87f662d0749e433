#version 450
// Two separate textures sampled with one sampler, and push constants of its own after the vertex
// shader's.
layout(set = 0, binding = 0) uniform texture2D albedo;
layout(set = 0, binding = 1) uniform texture2D detail;
layout(set = 0, binding = 2) uniform sampler linearSampler;

layout(push_constant) uniform PushConstants {
    layout(offset = 16) vec4 tint;
} pushConstants;

layout(location = 0) out vec4 colour;

void main()
{
    colour = texture(sampler2D(albedo, linearSampler), vec2(0.25)) * texture(sampler2D(detail, linearSampler), vec2(0.75))
           * pushConstants.tint;
}

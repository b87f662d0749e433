#version 450
// Two separate textures with one sampler, and push constants of its own after the vertex stage's. The
// base texture is read a quarter texel right of its first texel's centre, where only a point sampler
// gives that texel alone.
layout(set = 0, binding = 0) uniform texture2D base;
layout(set = 0, binding = 1) uniform texture2D glow;
layout(set = 0, binding = 2) uniform sampler pointSampler;

layout(push_constant) uniform PushConstants {
    layout(offset = 16) vec4 tint;
} pushConstants;

layout(location = 0) out vec4 colour;

void main()
{
    colour = pushConstants.tint * texture(sampler2D(base, pointSampler), vec2(0.375, 0.5)) +
             texture(sampler2D(glow, pointSampler), vec2(0.5));
}

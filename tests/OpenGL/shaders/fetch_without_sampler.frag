#version 450
#extension GL_EXT_samplerless_texture_functions : require
// One texture read without any sampler, one sampled.
layout(set = 0, binding = 0) uniform texture2D fetched;
layout(set = 0, binding = 1) uniform texture2D sampled;
layout(set = 0, binding = 2) uniform sampler linearSampler;

layout(location = 0) out vec4 colour;

void main()
{
    colour = texelFetch(fetched, ivec2(gl_FragCoord.xy), 0) + texture(sampler2D(sampled, linearSampler), vec2(0.5));
}

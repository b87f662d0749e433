#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Writes texel (0, 0) of the sampled image at set 0, binding 0.
layout(set = 0, binding = 0) uniform texture2D image;
layout(location = 0) out vec4 color;

void main()
{
    color = texelFetch(image, ivec2(0, 0), 0);
}

#version 450
// Writes element 0 of the storage texel buffer at set 0, binding 0.
layout(set = 0, binding = 0, rgba8) uniform readonly imageBuffer texels;
layout(location = 0) out vec4 color;

void main()
{
    color = imageLoad(texels, 0);
}

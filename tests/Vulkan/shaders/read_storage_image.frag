#version 450
// Writes texel (0, 0) of the storage image at set 0, binding 0.
layout(set = 0, binding = 0, rgba8) uniform readonly image2D image;
layout(location = 0) out vec4 color;

void main()
{
    color = imageLoad(image, ivec2(0, 0));
}

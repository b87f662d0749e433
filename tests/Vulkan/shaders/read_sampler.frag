#version 450
// Samples the sampled image at set 0, binding 1 through the sampler at binding 0, at the image's centre.
layout(set = 0, binding = 0) uniform sampler linear;
layout(set = 0, binding = 1) uniform texture2D image;
layout(location = 0) out vec4 color;

void main()
{
    color = texture(sampler2D(image, linear), vec2(0.5, 0.5));
}

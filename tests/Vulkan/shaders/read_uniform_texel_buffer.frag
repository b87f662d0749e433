#version 450
// Writes element 0 of the uniform texel buffer at set 0, binding 0.
layout(set = 0, binding = 0) uniform samplerBuffer texels;
layout(location = 0) out vec4 color;

void main()
{
    color = texelFetch(texels, 0);
}

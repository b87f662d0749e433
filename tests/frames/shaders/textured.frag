#version 450
// The texture of set 0 through the sampler beside it.
layout(set = 0, binding = 0) uniform texture2D image;
layout(set = 0, binding = 1) uniform sampler imageSampler;
layout(location = 0) in vec2 vertexTexcoord;
layout(location = 0) out vec4 outColor;

void main()
{
    outColor = texture(sampler2D(image, imageSampler), vertexTexcoord);
}

#version 450
// An output at a location past what Vulkan devices give fragment outputs (8 here).
layout(location = 20) out vec4 color;

void main()
{
    color = vec4(1.0);
}

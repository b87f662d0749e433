#version 450
// Adds the first vec4 of the two uniform buffers of the array at set 0, binding 0.
layout(set = 0, binding = 0) uniform Values {
    vec4 value;
} values[2];
layout(location = 0) out vec4 color;

void main()
{
    color = values[0].value + values[1].value;
}

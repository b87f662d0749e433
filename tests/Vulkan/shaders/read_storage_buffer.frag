#version 450
// Writes the first vec4 of the storage buffer at set 0, binding 0.
layout(set = 0, binding = 0) readonly buffer Values {
    vec4 value;
} values;
layout(location = 0) out vec4 color;

void main()
{
    color = values.value;
}

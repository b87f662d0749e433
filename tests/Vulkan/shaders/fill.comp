#version 450
// Writes 3 i + 1 into element i of a storage buffer of set 0.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Output {
    uint values[];
} outputs;

void main()
{
    outputs.values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * 3u + 1u;
}

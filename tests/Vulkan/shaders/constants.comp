#version 450
// Writes four binding constants into the storage buffer of set 0.
layout(local_size_x = 1) in;
layout(push_constant) uniform Constants {
    uvec4 values;
} constants;
layout(set = 0, binding = 0) buffer Output {
    uvec4 values;
} outputs;

void main()
{
    outputs.values = constants.values;
}

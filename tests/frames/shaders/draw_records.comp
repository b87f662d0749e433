#version 450
// Writes the draw records that the indirect draw reads: record i draws the six vertices of quad i, one
// instance from the first vertex 6 i.
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) buffer DrawRecords {
    uvec4 records[];
} draws;

void main()
{
    uint i = gl_GlobalInvocationID.x;
    draws.records[i] = uvec4(6u, 1u, 6u * i, 0u);
}

#version 450
// Push constants of every scalar and vector type, packed without padding. Word i of the block is copied,
// bit for bit, to word i of the storage buffer at set 1 binding 0.
layout(local_size_x = 1) in;

layout(push_constant) uniform PushConstants {
    vec4 colour;        // words 0 to 3
    vec3 direction;     // words 4 to 6
    float scale;        // word 7
    ivec3 cell;         // words 8 to 10
    uint flags;         // word 11
    vec2 pair;          // words 12 and 13
    int bias;           // word 14
    uint mask;          // word 15
    uvec4 bits;         // words 16 to 19
    ivec2 offset;       // words 20 and 21
    uvec2 range;        // words 22 and 23
    ivec4 steps;        // words 24 to 27
    float first;        // word 28
    int second;         // word 29
    uint third;         // word 30
    float last;         // word 31
} pushConstants;

layout(set = 1, binding = 0, std430) writeonly buffer Words {
    uint words[32];
} result;

void main()
{
    for (int i = 0; i < 4; ++i)
        result.words[i] = floatBitsToUint(pushConstants.colour[i]);
    for (int i = 0; i < 3; ++i)
        result.words[4 + i] = floatBitsToUint(pushConstants.direction[i]);
    result.words[7] = floatBitsToUint(pushConstants.scale);
    for (int i = 0; i < 3; ++i)
        result.words[8 + i] = uint(pushConstants.cell[i]);
    result.words[11] = pushConstants.flags;
    result.words[12] = floatBitsToUint(pushConstants.pair.x);
    result.words[13] = floatBitsToUint(pushConstants.pair.y);
    result.words[14] = uint(pushConstants.bias);
    result.words[15] = pushConstants.mask;
    for (int i = 0; i < 4; ++i)
        result.words[16 + i] = pushConstants.bits[i];
    result.words[20] = uint(pushConstants.offset.x);
    result.words[21] = uint(pushConstants.offset.y);
    result.words[22] = pushConstants.range.x;
    result.words[23] = pushConstants.range.y;
    for (int i = 0; i < 4; ++i)
        result.words[24 + i] = uint(pushConstants.steps[i]);
    result.words[28] = floatBitsToUint(pushConstants.first);
    result.words[29] = uint(pushConstants.second);
    result.words[30] = pushConstants.third;
    result.words[31] = floatBitsToUint(pushConstants.last);
}

#version 450
// Copies every word of its push constants, member by member, to a storage buffer.
layout(local_size_x = 1) in;

layout(push_constant) uniform PushConstants {
    mat4 transform;     // words 0 to 15
    mat2x4 pair;        // words 16 to 23
    vec3 direction;     // words 24 to 26
    float scale;        // word 27
    ivec2 offset;       // words 28 and 29
    uint flags;         // word 30
    int bias;           // word 31
} pushConstants;

layout(set = 0, binding = 1, std430) writeonly buffer Words {
    uint words[32];
} result;

void main()
{
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            result.words[column * 4 + row] = floatBitsToUint(pushConstants.transform[column][row]);
    for (int column = 0; column < 2; ++column)
        for (int row = 0; row < 4; ++row)
            result.words[16 + column * 4 + row] = floatBitsToUint(pushConstants.pair[column][row]);
    for (int i = 0; i < 3; ++i)
        result.words[24 + i] = floatBitsToUint(pushConstants.direction[i]);
    result.words[27] = floatBitsToUint(pushConstants.scale);
    result.words[28] = uint(pushConstants.offset.x);
    result.words[29] = uint(pushConstants.offset.y);
    result.words[30] = pushConstants.flags;
    result.words[31] = uint(pushConstants.bias);
}

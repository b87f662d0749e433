#version 450
// Push constants holding matrices. Word i of the block is copied, bit for bit, to word i of the storage
// buffer at set 1 binding 0; the fourth word of each mat3 column is padding and is not written.
layout(local_size_x = 1) in;

layout(push_constant) uniform PushConstants {
    mat4 transform;     // words 0 to 15
    mat3 basis;         // words 16 to 27, columns of three words and one of padding
    vec4 tail;          // words 28 to 31
} pushConstants;

layout(set = 1, binding = 0, std430) writeonly buffer Words {
    uint words[32];
} result;

void main()
{
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            result.words[column * 4 + row] = floatBitsToUint(pushConstants.transform[column][row]);
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            result.words[16 + column * 4 + row] = floatBitsToUint(pushConstants.basis[column][row]);
    for (int i = 0; i < 4; ++i)
        result.words[28 + i] = floatBitsToUint(pushConstants.tail[i]);
}

#include "texture_formats.hpp"

#include "enumeration_table.hpp"

#include <array>

namespace KavoGL {

namespace {

// One past the highest format value with a GL format (B8G8R8X8 sRGB is 93).
constexpr int formatTableSize = 94;

constexpr TextureFormatInfo transfer(GLenum internalFormat, GLenum pixelFormat, GLenum pixelType)
{
    return TextureFormatInfo{internalFormat, pixelFormat, pixelType};
}

// Compressed texels move through the compressed transfer calls, which take no pixel format or type.
constexpr TextureFormatInfo compressedStorage(GLenum internalFormat) { return TextureFormatInfo{internalFormat, 0, 0}; }

// The transfer formats and types are the ones GL accepts for each internal format and that match the
// kavo format's memory layout byte for byte: integer formats use the *_INTEGER pixel formats, half floats
// HALF_FLOAT, signed normalized formats signed types, and packed formats the packed type whose bit order
// is the kavo one (component 0 in the lowest bits, hence the _REV types). The X byte of the 4-byte BGRX
// formats is transferred as alpha, which the RGB storage drops (it reads back as 0xFF).
constexpr KavoCommon::RangeRow<TextureFormatInfo> formatRows[] = {
    {1, 1, transfer(GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT)},
    {2, 2, transfer(GL_RGBA32F, GL_RGBA, GL_FLOAT)},
    {3, 3, transfer(GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT)},
    {4, 4, transfer(GL_RGBA32I, GL_RGBA_INTEGER, GL_INT)},
    {5, 5, transfer(GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT)},
    {6, 6, transfer(GL_RGB32F, GL_RGB, GL_FLOAT)},
    {7, 7, transfer(GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT)},
    {8, 8, transfer(GL_RGB32I, GL_RGB_INTEGER, GL_INT)},
    {9, 9, transfer(GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT)},
    {10, 10, transfer(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT)},
    {11, 11, transfer(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT)},
    {12, 12, transfer(GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT)},
    {13, 13, transfer(GL_RGBA16_SNORM, GL_RGBA, GL_SHORT)},
    {14, 14, transfer(GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT)},
    {15, 15, transfer(GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT)},
    {16, 16, transfer(GL_RG32F, GL_RG, GL_FLOAT)},
    {17, 17, transfer(GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT)},
    {18, 18, transfer(GL_RG32I, GL_RG_INTEGER, GL_INT)},
    {19, 19, transfer(0, GL_RG, GL_UNSIGNED_BYTE)},
    {20, 20, transfer(GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV)},
    {21, 22, transfer(0, 0, GL_UNSIGNED_BYTE)},
    {23, 23, transfer(GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV)},
    {24, 24, transfer(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV)},
    {25, 25, transfer(GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV)},
    {26, 26, transfer(GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV)},
    {27, 28, transfer(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)},
    {29, 29, transfer(GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE)},
    {30, 30, transfer(GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE)},
    {31, 31, transfer(GL_RGBA8_SNORM, GL_RGBA, GL_BYTE)},
    {32, 32, transfer(GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE)},
    {33, 33, transfer(GL_RG16, GL_RG, GL_UNSIGNED_SHORT)},
    {34, 34, transfer(GL_RG16F, GL_RG, GL_HALF_FLOAT)},
    {35, 35, transfer(GL_RG16, GL_RG, GL_UNSIGNED_SHORT)},
    {36, 36, transfer(GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT)},
    {37, 37, transfer(GL_RG16_SNORM, GL_RG, GL_SHORT)},
    {38, 38, transfer(GL_RG16I, GL_RG_INTEGER, GL_SHORT)},
    {39, 39, transfer(GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT)},
    {40, 40, transfer(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT)},
    {41, 41, transfer(GL_R32F, GL_RED, GL_FLOAT)},
    {42, 42, transfer(GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT)},
    {43, 43, transfer(GL_R32I, GL_RED_INTEGER, GL_INT)},
    {44, 45, transfer(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8)},
    // The depth-only and stencil-only readings of D24S8 have storage but no transfers.
    {46, 47, transfer(GL_DEPTH24_STENCIL8, 0, GL_UNSIGNED_INT)},
    {48, 49, transfer(GL_RG8, GL_RG, GL_UNSIGNED_BYTE)},
    {50, 50, transfer(GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE)},
    {51, 51, transfer(GL_RG8_SNORM, GL_RG, GL_BYTE)},
    {52, 52, transfer(GL_RG8I, GL_RG_INTEGER, GL_BYTE)},
    {53, 53, transfer(GL_R16, GL_RED, GL_UNSIGNED_SHORT)},
    {54, 54, transfer(GL_R16F, GL_RED, GL_HALF_FLOAT)},
    {55, 55, transfer(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT)},
    {56, 56, transfer(GL_R16, GL_RED, GL_UNSIGNED_SHORT)},
    {57, 57, transfer(GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT)},
    {58, 58, transfer(GL_R16_SNORM, GL_RED, GL_SHORT)},
    {59, 59, transfer(GL_R16I, GL_RED_INTEGER, GL_SHORT)},
    {60, 61, transfer(GL_R8, GL_RED, GL_UNSIGNED_BYTE)},
    {62, 62, transfer(GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE)},
    {63, 63, transfer(GL_R8_SNORM, GL_RED, GL_BYTE)},
    {64, 64, transfer(GL_R8I, GL_RED_INTEGER, GL_BYTE)},
    {65, 65, transfer(GL_R8, GL_RED, GL_UNSIGNED_BYTE)},
    {70, 71, compressedStorage(GL_COMPRESSED_RGB_S3TC_DXT1_EXT)},
    {72, 72, compressedStorage(GL_COMPRESSED_SRGB_S3TC_DXT1_EXT)},
    {73, 74, compressedStorage(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT)},
    {75, 75, compressedStorage(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT)},
    {76, 77, compressedStorage(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT)},
    {78, 78, compressedStorage(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT)},
    // B5G6R5 keeps its six green bits only in RGB565 storage; GL takes 5_6_5 texels with RGB order only,
    // which is the kavo bit order (blue in the lowest bits).
    {85, 85, transfer(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5)},
    {86, 86, transfer(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV)},
    {87, 87, transfer(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE)},
    {88, 88, transfer(GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE)},
    {90, 90, transfer(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE)},
    {91, 91, transfer(GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE)},
    {92, 92, transfer(GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE)},
    {93, 93, transfer(GL_SRGB8, GL_BGRA, GL_UNSIGNED_BYTE)},
};

constexpr std::array<TextureFormatInfo, formatTableSize> formatTable =
    KavoCommon::tableFromRanges<formatTableSize>(formatRows);

} // namespace

const TextureFormatInfo& getTextureFormatInfo(kavo_texture_format format)
{
    return KavoCommon::entryOf(formatTable, format);
}

} // namespace KavoGL

#include "texture_formats.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

namespace KavoGL {

namespace {

// One past the highest format value the table knows (the last block-compressed value is 257).
constexpr int formatTableSize = 258;

struct FormatRow {
    int first;
    int last; // the row covers first to last, both included
    TextureFormatInfo info;
};

constexpr TextureFormatInfo uncompressed(GLenum internalFormat, GLenum pixelFormat, GLenum pixelType, int32_t bytes)
{
    return TextureFormatInfo{internalFormat, pixelFormat, pixelType, bytes, 0, false};
}

constexpr TextureFormatInfo block(GLenum internalFormat, int32_t blockBytes)
{
    return TextureFormatInfo{internalFormat, 0, 0, 0, blockBytes, true};
}

// Block-compressed values this backend cannot store.
constexpr TextureFormatInfo unknownBlock() { return TextureFormatInfo{0, 0, GL_UNSIGNED_BYTE, 0, 0, true}; }

// The transfer formats and types are the ones GL accepts for each internal format and that match the
// kavo format's memory layout byte for byte: integer formats use the *_INTEGER pixel formats, half floats
// HALF_FLOAT, signed normalized formats signed types, and packed formats the packed type whose bit order
// is the kavo one (component 0 in the lowest bits, hence the _REV types). The X byte of the 4-byte BGRX
// formats is transferred as alpha, which the RGB storage drops (it reads back as 0xFF).
constexpr FormatRow formatRows[] = {
    {1, 1, uncompressed(GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16)},
    {2, 2, uncompressed(GL_RGBA32F, GL_RGBA, GL_FLOAT, 16)},
    {3, 3, uncompressed(GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16)},
    {4, 4, uncompressed(GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, 16)},
    {5, 5, uncompressed(GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT, 12)},
    {6, 6, uncompressed(GL_RGB32F, GL_RGB, GL_FLOAT, 12)},
    {7, 7, uncompressed(GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT, 12)},
    {8, 8, uncompressed(GL_RGB32I, GL_RGB_INTEGER, GL_INT, 12)},
    {9, 9, uncompressed(GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 8)},
    {10, 10, uncompressed(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8)},
    {11, 11, uncompressed(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8)},
    {12, 12, uncompressed(GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 8)},
    {13, 13, uncompressed(GL_RGBA16_SNORM, GL_RGBA, GL_SHORT, 8)},
    {14, 14, uncompressed(GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT, 8)},
    {15, 15, uncompressed(GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, 8)},
    {16, 16, uncompressed(GL_RG32F, GL_RG, GL_FLOAT, 8)},
    {17, 17, uncompressed(GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, 8)},
    {18, 18, uncompressed(GL_RG32I, GL_RG_INTEGER, GL_INT, 8)},
    {19, 19, uncompressed(0, GL_RG, GL_UNSIGNED_BYTE, 8)},
    {20, 20, uncompressed(GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8)},
    {21, 22, uncompressed(0, 0, GL_UNSIGNED_BYTE, 8)},
    {23, 23, uncompressed(GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, 4)},
    {24, 24, uncompressed(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4)},
    {25, 25, uncompressed(GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, 4)},
    {26, 26, uncompressed(GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, 4)},
    {27, 28, uncompressed(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4)},
    {29, 29, uncompressed(GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4)},
    {30, 30, uncompressed(GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 4)},
    {31, 31, uncompressed(GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 4)},
    {32, 32, uncompressed(GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, 4)},
    {33, 33, uncompressed(GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4)},
    {34, 34, uncompressed(GL_RG16F, GL_RG, GL_HALF_FLOAT, 4)},
    {35, 35, uncompressed(GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4)},
    {36, 36, uncompressed(GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, 4)},
    {37, 37, uncompressed(GL_RG16_SNORM, GL_RG, GL_SHORT, 4)},
    {38, 38, uncompressed(GL_RG16I, GL_RG_INTEGER, GL_SHORT, 4)},
    {39, 39, uncompressed(GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4)},
    {40, 40, uncompressed(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4)},
    {41, 41, uncompressed(GL_R32F, GL_RED, GL_FLOAT, 4)},
    {42, 42, uncompressed(GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4)},
    {43, 43, uncompressed(GL_R32I, GL_RED_INTEGER, GL_INT, 4)},
    {44, 45, uncompressed(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4)},
    // The depth-only and stencil-only readings of D24S8 have storage but no transfers.
    {46, 47, uncompressed(GL_DEPTH24_STENCIL8, 0, GL_UNSIGNED_INT, 4)},
    {48, 49, uncompressed(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2)},
    {50, 50, uncompressed(GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE, 2)},
    {51, 51, uncompressed(GL_RG8_SNORM, GL_RG, GL_BYTE, 2)},
    {52, 52, uncompressed(GL_RG8I, GL_RG_INTEGER, GL_BYTE, 2)},
    {53, 53, uncompressed(GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2)},
    {54, 54, uncompressed(GL_R16F, GL_RED, GL_HALF_FLOAT, 2)},
    {55, 55, uncompressed(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2)},
    {56, 56, uncompressed(GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2)},
    {57, 57, uncompressed(GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2)},
    {58, 58, uncompressed(GL_R16_SNORM, GL_RED, GL_SHORT, 2)},
    {59, 59, uncompressed(GL_R16I, GL_RED_INTEGER, GL_SHORT, 2)},
    {60, 61, uncompressed(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1)},
    {62, 62, uncompressed(GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, 1)},
    {63, 63, uncompressed(GL_R8_SNORM, GL_RED, GL_BYTE, 1)},
    {64, 64, uncompressed(GL_R8I, GL_RED_INTEGER, GL_BYTE, 1)},
    {65, 65, uncompressed(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1)},
    {70, 71, block(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 8)},
    {72, 72, block(GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, 8)},
    {73, 74, block(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 16)},
    {75, 75, block(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 16)},
    {76, 77, block(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16)},
    {78, 78, block(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 16)},
    {79, 84, unknownBlock()},
    // B5G6R5 keeps its six green bits only in RGB565 storage; GL takes 5_6_5 texels with RGB order only,
    // which is the kavo bit order (blue in the lowest bits).
    {85, 85, uncompressed(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2)},
    {86, 86, uncompressed(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2)},
    {87, 87, uncompressed(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4)},
    {88, 88, uncompressed(GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, 4)},
    {90, 90, uncompressed(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4)},
    {91, 91, uncompressed(GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE, 4)},
    {92, 92, uncompressed(GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, 4)},
    {93, 93, uncompressed(GL_SRGB8, GL_BGRA, GL_UNSIGNED_BYTE, 4)},
    {200, 209, unknownBlock()},
    {230, 257, unknownBlock()},
};

constexpr std::array<TextureFormatInfo, formatTableSize> buildFormatTable()
{
    std::array<TextureFormatInfo, formatTableSize> table{};
    for (const FormatRow& row : formatRows) {
        for (int format = row.first; format <= row.last; ++format)
            table[static_cast<size_t>(format)] = row.info;
    }
    return table;
}

constexpr std::array<TextureFormatInfo, formatTableSize> formatTable = buildFormatTable();

int32_t levelSize(uint32_t size, uint32_t level)
{
    const uint32_t shifted = level < 32 ? size >> level : 0;
    return static_cast<int32_t>(std::min<uint32_t>(std::max<uint32_t>(shifted, 1), std::numeric_limits<int32_t>::max()));
}

} // namespace

const TextureFormatInfo& getTextureFormatInfo(kavo_texture_format format)
{
    if (format < 0 || format >= formatTableSize)
        return formatTable[0];
    return formatTable[static_cast<size_t>(format)];
}

TextureTransferLayout computeTextureTransferLayout(const kavo_texture_description& description, uint32_t level)
{
    const TextureFormatInfo& info = getTextureFormatInfo(description.format);
    const int64_t logicalWidth = levelSize(description.width, level);
    // A 1D texture has one row whatever its description's height says.
    const int64_t logicalHeight = description.type == KAVO_TEXTURE_KIND_1D ? 1 : levelSize(description.height, level);
    const int64_t logicalDepth = description.type == KAVO_TEXTURE_KIND_3D ? levelSize(description.depth, level) : 1;

    // Each step stays within 64 bits: sizes are at most 2^31, and every product is checked against
    // 32 bits before it is multiplied again.
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    int64_t width = logicalWidth;
    int64_t height = logicalHeight;
    int64_t rowPitch = 0;
    if (info.compressed) {
        width = std::max<int64_t>(4, (width + 3) / 4 * 4);
        height = std::max<int64_t>(4, (height + 3) / 4 * 4);
        rowPitch = width / 4 * info.blockBytes;
    } else {
        rowPitch = (width * info.bytesPerPixel + 3) / 4 * 4;
    }
    if (rowPitch <= 0 || rowPitch > limit || width > limit || height > limit)
        return TextureTransferLayout{};
    const int64_t slicePitch = (info.compressed ? height / 4 : height) * rowPitch;
    if (slicePitch > limit || slicePitch * logicalDepth > limit)
        return TextureTransferLayout{};
    const int64_t size = slicePitch * logicalDepth;

    TextureTransferLayout layout;
    layout.rowPitch = static_cast<int32_t>(rowPitch);
    layout.slicePitch = static_cast<int32_t>(slicePitch);
    layout.width = static_cast<int32_t>(width);
    layout.height = static_cast<int32_t>(height);
    layout.depth = static_cast<int32_t>(logicalDepth);
    layout.size = static_cast<int32_t>(size);
    layout.logicalWidth = static_cast<int32_t>(logicalWidth);
    layout.logicalHeight = static_cast<int32_t>(logicalHeight);
    layout.logicalDepth = static_cast<int32_t>(logicalDepth);
    return layout;
}

bool isSrgbFormat(kavo_texture_format format)
{
    // The sRGB formats with a name (RGBA8, the three S3TC ones, BGRA8 and BGRX8); the block-compressed
    // formats without a name are sRGB at 201, 203, 205 and every odd value from 231 to 257.
    constexpr kavo_texture_format namedSrgbFormats[] = {29, 72, 75, 78, 91, 93};
    if (std::find(std::begin(namedSrgbFormats), std::end(namedSrgbFormats), format) != std::end(namedSrgbFormats))
        return true;
    if (format == 201 || format == 203 || format == 205)
        return true;
    return format >= 231 && format <= 257 && format % 2 == 1;
}

} // namespace KavoGL

// The interface's format facts and the layouts of mip levels in transfer memory, which both backends
// share.
#include "texture_format_facts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using KavoCommon::computeTextureTransferLayout;
using KavoCommon::getTextureFormatFacts;
using KavoCommon::TextureTransferLayout;

// Fills a description for one texture. miplevels stays 1 even where LevelLayouts asks for level 3
// or 40, so those expected layouts follow from the size and the level alone.
kavo_texture_description describe(kavo_texture_kind kind, kavo_texture_format format, uint32_t width, uint32_t height,
                                  uint32_t depth = 1, uint32_t layers = 1)
{
    kavo_texture_description description{};
    description.type = kind;
    description.width = width;
    description.height = height;
    description.depth = depth;
    description.layers = layers;
    description.miplevels = 1;
    description.format = format;
    description.sample_count = 1;
    return description;
}

TEST(TextureFormatFacts, TexelSizesByFormat)
{
    struct size_case {
        kavo_texture_format first;
        kavo_texture_format last;
        int32_t bytesPerPixel;
    };
    // The inclusive ranges join up without gaps from 0 to 257, so each value of the table is
    // checked once. Block-compressed formats such as 70 to 84 count 0 bytes per pixel, because
    // their size is known per block and not per texel.
    const size_case cases[] = {
        {0, 0, 0},     {1, 4, 16},    {5, 8, 12},    {9, 22, 8},   {23, 47, 4},   {48, 59, 2},
        {60, 65, 1},   {66, 69, 0},   {70, 84, 0},   {85, 86, 2},  {87, 88, 4},   {89, 89, 0},
        {90, 93, 4},   {94, 257, 0},
    };
    for (const size_case& c : cases) {
        for (kavo_texture_format format = c.first; format <= c.last; ++format) {
            SCOPED_TRACE(format);
            EXPECT_EQ(getTextureFormatFacts(format).bytesPerPixel, c.bytesPerPixel);
        }
    }
}

TEST(TextureFormatFacts, LookupsOutsideTheTableGiveTheUnknownFormat)
{
    // Held by reference, so that the loop below can compare addresses with it.
    const KavoCommon::TextureFormatFacts& unknown = getTextureFormatFacts(KAVO_TEXTURE_FORMAT_UNKNOWN);
    EXPECT_EQ(unknown.bytesPerPixel, 0);
    EXPECT_EQ(unknown.blockBytes, 0);
    EXPECT_FALSE(unknown.compressed);
    // -1 and 258 lie just outside the table on either side. The two integer limits catch a bounds
    // check that overflows or that converts a negative value to an index.
    for (kavo_texture_format format : {-1, 258, 100000, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()}) {
        SCOPED_TRACE(format);
        // Compares addresses, not values: a lookup outside the table has to return the very entry
        // of the unknown format, not an equal copy.
        EXPECT_EQ(&getTextureFormatFacts(format), &unknown);
    }
}

TEST(TextureFormatFacts, CompressedValuesAndTheirBlocks)
{
    struct compressed_case {
        kavo_texture_format format;
        bool compressed;
        int32_t blockBytes;
    };
    // The cases sit on both sides of the edges of the compressed ranges 70 to 84, 200 to 209 and
    // 230 to 257. Being compressed does not imply a known block size: 79 is compressed with
    // blockBytes 0, and a caller that divides by or multiplies with blockBytes has to allow for
    // that.
    const compressed_case cases[] = {
        {69, false, 0}, {70, true, 8},   {72, true, 8},  {73, true, 16}, {78, true, 16}, {79, true, 0},
        {84, true, 0},  {85, false, 0},  {199, false, 0}, {200, true, 0}, {209, true, 0}, {210, false, 0},
        {229, false, 0}, {230, true, 0}, {257, true, 0},  {258, false, 0},
    };
    for (const compressed_case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(getTextureFormatFacts(c.format).compressed, c.compressed);
        EXPECT_EQ(getTextureFormatFacts(c.format).blockBytes, c.blockBytes);
    }
}

TEST(TextureFormatFacts, SrgbDepthAndStencilFormats)
{
    // Runs past both ends of the table, so -1 and 258 to 260 also have to answer no to the three
    // questions.
    for (kavo_texture_format format = -1; format <= 260; ++format) {
        SCOPED_TRACE(format);
        // Between 231 and 257 the odd values are the sRGB ones: 231 is, 232 is not, 257 is.
        // Outside that range they follow no pattern and are listed singly.
        const bool srgb = format == 29 || format == 72 || format == 75 || format == 78 || format == 91 ||
                          format == 93 || format == 201 || format == 203 || format == 205 ||
                          (format >= 231 && format <= 257 && format % 2 == 1);
        EXPECT_EQ(KavoCommon::isSrgbFormat(format), srgb);
        EXPECT_EQ(KavoCommon::hasDepthComponent(format), format == 20 || format == 40 || format == 45 || format == 55);
        // The stencil formats are a subset of the depth formats: 20 and 45 have both, 40 and 55
        // have depth alone.
        EXPECT_EQ(KavoCommon::hasStencilComponent(format), format == 20 || format == 45);
    }
}

TEST(TextureFormatFacts, LevelLayouts)
{
    // In the expected layout, width and height are rounded up to whole blocks, while the logical
    // sizes are those of the level in texels. The two differ just for compressed formats.
    struct layout_case {
        const char* name;
        kavo_texture_description description;
        uint32_t level;
        TextureTransferLayout layout; // rowPitch, slicePitch, width, height, depth, size, logical w, h, d
    };
    // With 16 bytes a texel, a row of 65536 texels takes 2^20 bytes and 65536 such rows take 2^36,
    // which no 32-bit size holds. The 1024 cube at 4 bytes a texel gives exactly 2^32, one more
    // than fits. Such levels give a layout of zeros, not a wrapped size.
    const uint32_t big = 1u << 16;
    // BC1 at 10x10 needs 3 blocks each way: the width becomes 12, a row 3 * 8 = 24 bytes, the
    // slice 3 * 24 = 72. Uncompressed rows round up to 4 bytes, so three R8 texels take 4. Each
    // size halves per level and stops at 1; level 40 needs care because C++ leaves a 32-bit shift
    // by 32 or more undefined. Depth multiplies the size of 3D textures, but array layers do not:
    // six layers still give 64.
    const layout_case cases[] = {
        {"3x3 RGBA8", describe(3, 28, 3, 3), 0, {12, 36, 3, 3, 1, 36, 3, 3, 1}},
        {"3x3 R8 pads rows to 4 bytes", describe(3, 61, 3, 3), 0, {4, 12, 3, 3, 1, 12, 3, 3, 1}},
        {"5x2 RG16 pads rows to 4 bytes", describe(3, 35, 5, 2), 0, {20, 40, 5, 2, 1, 40, 5, 2, 1}},
        {"3x1 RGB32F", describe(3, 6, 3, 1), 0, {36, 36, 3, 1, 1, 36, 3, 1, 1}},
        {"3x2 BGRX8 has 4 bytes a texel", describe(3, 88, 3, 2), 0, {12, 24, 3, 2, 1, 24, 3, 2, 1}},
        {"3x3 B5G6R5", describe(3, 85, 3, 3), 0, {8, 24, 3, 3, 1, 24, 3, 3, 1}},
        {"10x10 BC1", describe(3, 71, 10, 10), 0, {24, 72, 12, 12, 1, 72, 10, 10, 1}},
        {"10x10 BC1 level 1", describe(3, 71, 10, 10), 1, {16, 32, 8, 8, 1, 32, 5, 5, 1}},
        {"1x1 BC3 is one whole block", describe(3, 77, 1, 1), 0, {16, 16, 4, 4, 1, 16, 1, 1, 1}},
        {"6x2 BC2", describe(3, 74, 6, 2), 0, {32, 32, 8, 4, 1, 32, 6, 2, 1}},
        {"16x8 RGBA8 level 3", describe(3, 28, 16, 8), 3, {8, 8, 2, 1, 1, 8, 2, 1, 1}},
        {"16x8 RGBA8 level 5 stays 1x1", describe(3, 28, 16, 8), 5, {4, 4, 1, 1, 1, 4, 1, 1, 1}},
        {"a level past 31 stays 1x1", describe(3, 28, 16, 8), 40, {4, 4, 1, 1, 1, 4, 1, 1, 1}},
        {"3D 16x16x4 level 1", describe(5, 28, 16, 16, 4), 1, {32, 256, 8, 8, 2, 512, 8, 8, 2}},
        {"3D 16x16x4 level 3", describe(5, 28, 16, 16, 4), 3, {8, 16, 2, 2, 1, 16, 2, 2, 1}},
        {"3D 5x3x3 R8", describe(5, 61, 5, 3, 3), 0, {8, 24, 5, 3, 3, 72, 5, 3, 3}},
        {"2D ignores its depth", describe(3, 28, 4, 4, 9), 0, {16, 64, 4, 4, 1, 64, 4, 4, 1}},
        {"2D array: one layer", describe(3, 28, 4, 4, 1, 6), 0, {16, 64, 4, 4, 1, 64, 4, 4, 1}},
        {"cube 8x8: one face", describe(4, 28, 8, 8), 0, {32, 256, 8, 8, 1, 256, 8, 8, 1}},
        {"1D has one row", describe(2, 28, 5, 7), 0, {20, 20, 5, 1, 1, 20, 5, 1, 1}},
        {"zero sizes count as 1", describe(3, 28, 0, 0), 0, {4, 4, 1, 1, 1, 4, 1, 1, 1}},
        {"unknown format", describe(3, 0, 4, 4), 0, {}},
        {"BC4 has no block size here", describe(3, 80, 8, 8), 0, {}},
        {"a level beyond 32-bit sizes", describe(3, 2, big, big), 0, {}},
        {"3D beyond 32-bit sizes", describe(5, 28, 1024, 1024, 1024), 0, {}},
        {"widest texture", describe(3, 2, std::numeric_limits<uint32_t>::max(), 1), 0, {}},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.name);
        const TextureTransferLayout layout = computeTextureTransferLayout(c.description, c.level);
        EXPECT_EQ(layout.rowPitch, c.layout.rowPitch);
        EXPECT_EQ(layout.slicePitch, c.layout.slicePitch);
        EXPECT_EQ(layout.width, c.layout.width);
        EXPECT_EQ(layout.height, c.layout.height);
        EXPECT_EQ(layout.depth, c.layout.depth);
        EXPECT_EQ(layout.size, c.layout.size);
        EXPECT_EQ(layout.logicalWidth, c.layout.logicalWidth);
        EXPECT_EQ(layout.logicalHeight, c.layout.logicalHeight);
        EXPECT_EQ(layout.logicalDepth, c.layout.logicalDepth);
    }
}

} // namespace

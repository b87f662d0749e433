// The Vulkan texture maps against their tables, the transfer records of levels, and lavapipe's support
// for every format and sample count the maps give.
#include "lavapipe_instance.hpp"
#include "texture_description.hpp"
#include "texture_format_facts.hpp"
#include "texture_formats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using KavoVulkanTest::describeTexture;

using KavoVulkan::mapTextureFormat;

// One row gives the VkFormat shared by an inclusive range of interface values. A single value has
// first equal to last, while {19, 22} covers four values that all give
// VK_FORMAT_D32_SFLOAT_S8_UINT. The ranges must not overlap, since expectedFormat stops at the
// first row that matches.
struct format_row {
    kavo_texture_format first;
    kavo_texture_format last;
    VkFormat format;
};

// Every value with a VkFormat; all others have none.
constexpr format_row formatRows[] = {
    {1, 1, VK_FORMAT_R32G32B32A32_UINT},       {2, 2, VK_FORMAT_R32G32B32A32_SFLOAT},
    {3, 3, VK_FORMAT_R32G32B32A32_UINT},       {4, 4, VK_FORMAT_R32G32B32A32_SINT},
    {5, 5, VK_FORMAT_R32G32B32_UINT},          {6, 6, VK_FORMAT_R32G32B32_SFLOAT},
    {7, 7, VK_FORMAT_R32G32B32_UINT},          {8, 8, VK_FORMAT_R32G32B32_SINT},
    {9, 9, VK_FORMAT_R16G16B16A16_UINT},       {10, 10, VK_FORMAT_R16G16B16A16_SFLOAT},
    {11, 11, VK_FORMAT_R16G16B16A16_UNORM},    {12, 12, VK_FORMAT_R16G16B16A16_UINT},
    {13, 13, VK_FORMAT_R16G16B16A16_SNORM},    {14, 14, VK_FORMAT_R16G16B16A16_SINT},
    {15, 15, VK_FORMAT_R32G32_UINT},           {16, 16, VK_FORMAT_R32G32_SFLOAT},
    {17, 17, VK_FORMAT_R32G32_UINT},           {18, 18, VK_FORMAT_R32G32_SINT},
    {19, 22, VK_FORMAT_D32_SFLOAT_S8_UINT},    {23, 23, VK_FORMAT_A2B10G10R10_UINT_PACK32},
    {24, 24, VK_FORMAT_A2B10G10R10_UNORM_PACK32}, {25, 25, VK_FORMAT_A2B10G10R10_UINT_PACK32},
    {26, 26, VK_FORMAT_B10G11R11_UFLOAT_PACK32}, {27, 27, VK_FORMAT_R8G8B8A8_UINT},
    {28, 28, VK_FORMAT_R8G8B8A8_UNORM},        {29, 29, VK_FORMAT_R8G8B8A8_SRGB},
    {30, 30, VK_FORMAT_R8G8B8A8_UINT},         {31, 31, VK_FORMAT_R8G8B8A8_SNORM},
    {32, 32, VK_FORMAT_R8G8B8A8_SINT},         {33, 33, VK_FORMAT_R16G16_UINT},
    {34, 34, VK_FORMAT_R16G16_SFLOAT},         {35, 35, VK_FORMAT_R16G16_UNORM},
    {36, 36, VK_FORMAT_R16G16_UINT},           {37, 37, VK_FORMAT_R16G16_SNORM},
    {38, 38, VK_FORMAT_R16G16_SINT},           {39, 39, VK_FORMAT_R32_UINT},
    {40, 40, VK_FORMAT_D32_SFLOAT},            {41, 41, VK_FORMAT_R32_SFLOAT},
    {42, 42, VK_FORMAT_R32_UINT},              {43, 43, VK_FORMAT_R32_SINT},
    {44, 47, VK_FORMAT_D24_UNORM_S8_UINT},     {48, 48, VK_FORMAT_R8G8_UINT},
    {49, 49, VK_FORMAT_R8G8_UNORM},            {50, 50, VK_FORMAT_R8G8_UINT},
    {51, 51, VK_FORMAT_R8G8_SNORM},            {52, 52, VK_FORMAT_R8G8_SINT},
    {53, 53, VK_FORMAT_R16_UINT},              {54, 54, VK_FORMAT_R16_SFLOAT},
    {55, 55, VK_FORMAT_D16_UNORM},             {56, 56, VK_FORMAT_R16_UNORM},
    {57, 57, VK_FORMAT_R16_UINT},              {58, 58, VK_FORMAT_R16_SNORM},
    {59, 59, VK_FORMAT_R16_SINT},              {60, 60, VK_FORMAT_R8_UINT},
    {61, 61, VK_FORMAT_R8_UNORM},              {62, 62, VK_FORMAT_R8_UINT},
    {63, 63, VK_FORMAT_R8_SNORM},              {64, 64, VK_FORMAT_R8_SINT},
    {65, 65, VK_FORMAT_R8_UNORM},              {70, 71, VK_FORMAT_BC1_RGB_UNORM_BLOCK},
    {72, 72, VK_FORMAT_BC1_RGB_SRGB_BLOCK},    {73, 74, VK_FORMAT_BC2_UNORM_BLOCK},
    {75, 75, VK_FORMAT_BC2_SRGB_BLOCK},        {76, 77, VK_FORMAT_BC3_UNORM_BLOCK},
    {78, 78, VK_FORMAT_BC3_SRGB_BLOCK},        {79, 80, VK_FORMAT_BC4_UNORM_BLOCK},
    {81, 81, VK_FORMAT_BC4_SNORM_BLOCK},       {82, 83, VK_FORMAT_BC5_UNORM_BLOCK},
    {84, 84, VK_FORMAT_BC5_SNORM_BLOCK},
    // Blue in the lowest bits, as the interface and the OpenGL backend lay these texels out.
    {85, 85, VK_FORMAT_R5G6B5_UNORM_PACK16},   {86, 86, VK_FORMAT_A1R5G5B5_UNORM_PACK16},
    {87, 87, VK_FORMAT_B8G8R8A8_UNORM},
    // BGRX: 4 bytes a texel, stored as BGRA.
    {88, 88, VK_FORMAT_B8G8R8A8_UNORM},        {90, 90, VK_FORMAT_B8G8R8A8_UINT},
    {91, 91, VK_FORMAT_B8G8R8A8_SRGB},         {92, 92, VK_FORMAT_B8G8R8A8_UINT},
    {93, 93, VK_FORMAT_B8G8R8A8_SRGB},
};

// Scans the rows in order and compares inclusively at both ends: 20 falls in {19, 22} and gives
// D32_SFLOAT_S8_UINT. Values in the gaps, which are 0, 66 to 69, 89 and everything from 94 up,
// match no row, as do negative ones, and reach the VK_FORMAT_UNDEFINED at the end.
VkFormat expectedFormat(kavo_texture_format format)
{
    for (const format_row& row : formatRows) {
        if (format >= row.first && format <= row.last)
            return row.format;
    }
    return VK_FORMAT_UNDEFINED;
}

// This has to be asked of the interface value, because the VkFormat no longer tells the
// difference: 87 and 88 both map to B8G8R8A8_UNORM, but just 88 reads alpha as one. In the same
// way 90 shares its VkFormat with 92, and 91 with 93.
bool isBgrx(kavo_texture_format format) { return format == 88 || format == 92 || format == 93; }

TEST(VkTextureFormats, FormatMap)
{
    // The range starts below zero and runs well past 93, the last mapped value, so the negative
    // side, the gaps and the unmapped tail are compared along with the mapped values.
    for (kavo_texture_format format = -2; format <= 300; ++format) {
        SCOPED_TRACE(format);
        EXPECT_EQ(mapTextureFormat(format), expectedFormat(format));
        EXPECT_EQ(KavoVulkan::readsAlphaAsOne(format), isBgrx(format));
    }
    // The two ends of the 32-bit range must also give no format, so the map has to bound its input
    // on both sides.
    for (kavo_texture_format format : {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()})
        EXPECT_EQ(mapTextureFormat(format), VK_FORMAT_UNDEFINED);
}

TEST(VkTextureFormats, SampleCountMap)
{
    // Running to 130 takes in 128, a power of two above the largest Vulkan sample count of 64,
    // which must give 0 like any other count that Vulkan has no bit for.
    for (uint32_t count = 0; count <= 130; ++count) {
        SCOPED_TRACE(count);
        // count & (count - 1) clears the lowest set bit, so it is zero just for powers of two: 8 &
        // 7 is 0, but 6 & 5 is 4. The lower bound keeps out 0, which would pass the bit test too.
        const bool powerOfTwo = count >= 2 && count <= 64 && (count & (count - 1)) == 0;
        // Zero and one both mean a single sample. A Vulkan sample count bit has the same number as
        // the count it stands for, so 4 is expected as 4, and 0 means there is no such bit.
        const uint32_t expected = count <= 1 ? 1u : powerOfTwo ? count : 0u;
        EXPECT_EQ(static_cast<uint32_t>(KavoVulkan::mapSampleCount(count)), expected);
    }
    EXPECT_EQ(static_cast<uint32_t>(KavoVulkan::mapSampleCount(std::numeric_limits<uint32_t>::max())), 0u);
}

TEST(VkTextureFormats, KindMaps)
{
    // The expected image type of a kind, with its view type when the second argument of
    // mapImageViewType is zero (single) and when it is not (array).
    struct kind_case {
        kavo_texture_kind kind;
        VkImageType image;
        VkImageViewType single;
        VkImageViewType array;
    };
    // Kinds 3, 4 and 5 are told apart; the values around them, -1 and 6 included, fall back to 1D.
    // A cube is a 2D image that differs in its view type. Vulkan has no arrays of 3D views, so
    // kind 5 expects the plain 3D view in both columns.
    const kind_case cases[] = {
        {-1, VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
        {0, VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
        {1, VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
        {2, VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
        {3, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY},
        {4, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY},
        {5, VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D},
        {6, VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(KavoVulkan::mapImageType(c.kind), c.image);
        EXPECT_EQ(KavoVulkan::mapImageViewType(c.kind, 0), c.single);
        // A value of 1 already selects the array view, and 6 must do the same, even for a cube.
        EXPECT_EQ(KavoVulkan::mapImageViewType(c.kind, 1), c.array);
        EXPECT_EQ(KavoVulkan::mapImageViewType(c.kind, 6), c.array);
    }
}

TEST(VkTextureFormats, SwizzlesAndTheAlphaOfBgrxViews)
{
    // Expected results for the swizzles -1 to 7, so the entry for a swizzle sits at index swizzle
    // + 1. The values just outside 0 to 6 read zero; they do not fall back to identity.
    const VkComponentSwizzle swizzles[] = {
        VK_COMPONENT_SWIZZLE_ZERO, // -1
        VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_R,
        VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A,
        VK_COMPONENT_SWIZZLE_ZERO, // 7
    };
    for (kavo_swizzle swizzle = -1; swizzle <= 7; ++swizzle)
        EXPECT_EQ(KavoVulkan::mapComponentSwizzle(swizzle), swizzles[swizzle + 1]) << swizzle;

    // A mapping as the caller gives it, with the components expected for a view of that format.
    struct mapping_case {
        kavo_texture_format format;
        kavo_component_mapping mapping;
        VkComponentMapping components;
    };
    const VkComponentSwizzle I = VK_COMPONENT_SWIZZLE_IDENTITY, ONE = VK_COMPONENT_SWIZZLE_ONE,
                             Z = VK_COMPONENT_SWIZZLE_ZERO, R = VK_COMPONENT_SWIZZLE_R, G = VK_COMPONENT_SWIZZLE_G,
                             B = VK_COMPONENT_SWIZZLE_B, A = VK_COMPONENT_SWIZZLE_A;
    // On a BGRX format, each component that would read the stored alpha becomes ONE. That holds
    // for swizzle 6 in any position and for identity in the alpha position, so {0, 0, 0, 0} on 88
    // gives I, I, I, ONE. Identity in the other positions stays, and so does an explicit zero in
    // alpha, as the row for 92 shows. Formats 87 and 28 keep their alpha.
    const mapping_case cases[] = {
        {87, {3, 4, 5, 6}, {R, G, B, A}},
        {87, {0, 0, 0, 0}, {I, I, I, I}},
        {88, {3, 4, 5, 6}, {R, G, B, ONE}},
        {88, {0, 0, 0, 0}, {I, I, I, ONE}},
        {92, {6, 3, 6, 2}, {ONE, R, ONE, Z}},
        {93, {6, 6, 6, 6}, {ONE, ONE, ONE, ONE}},
        {93, {5, 4, 3, 1}, {B, G, R, ONE}},
        {28, {6, 6, 6, 0}, {A, A, A, I}},
    };
    for (const mapping_case& c : cases) {
        SCOPED_TRACE(c.format);
        const VkComponentMapping components = KavoVulkan::mapComponentMapping(c.mapping, c.format);
        // VkComponentMapping is a plain C struct without an equality operator, so the members are
        // compared one by one, which also names the component that differs.
        EXPECT_EQ(components.r, c.components.r);
        EXPECT_EQ(components.g, c.components.g);
        EXPECT_EQ(components.b, c.components.b);
        EXPECT_EQ(components.a, c.components.a);
    }
}

TEST(VkTextureFormats, AspectsComeFromTheVulkanFormat)
{
    constexpr VkImageAspectFlags colour = VK_IMAGE_ASPECT_COLOR_BIT;
    constexpr VkImageAspectFlags depth = VK_IMAGE_ASPECT_DEPTH_BIT;
    constexpr VkImageAspectFlags stencil = VK_IMAGE_ASPECT_STENCIL_BIT;
    // aspects is what the image itself holds, view is what an image view of it selects. They
    // differ for the combined depth and stencil formats, because a view read through a descriptor
    // may select just one of the two aspects.
    struct aspect_case {
        VkFormat format;
        VkImageAspectFlags aspects;
        VkImageAspectFlags view;
    };
    // Called with VkFormats directly, so formats that mapTextureFormat does not give, such as
    // S8_UINT and X8_D24_UNORM_PACK32, are covered too. A format with stencil alone has no depth
    // to prefer, and its view selects stencil.
    const aspect_case cases[] = {
        {VK_FORMAT_UNDEFINED, 0, 0},
        {VK_FORMAT_R8G8B8A8_UNORM, colour, colour},
        {VK_FORMAT_BC1_RGB_UNORM_BLOCK, colour, colour},
        {VK_FORMAT_D16_UNORM, depth, depth},
        {VK_FORMAT_X8_D24_UNORM_PACK32, depth, depth},
        {VK_FORMAT_D32_SFLOAT, depth, depth},
        {VK_FORMAT_S8_UINT, stencil, stencil},
        {VK_FORMAT_D16_UNORM_S8_UINT, depth | stencil, depth},
        {VK_FORMAT_D24_UNORM_S8_UINT, depth | stencil, depth},
        {VK_FORMAT_D32_SFLOAT_S8_UINT, depth | stencil, depth},
    };
    for (const aspect_case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(KavoVulkan::formatAspects(c.format), c.aspects);
        EXPECT_EQ(KavoVulkan::viewAspect(c.format), c.view);
    }
    // Through the format map: every reading of a depth format has depth, the D24S8 and D32S8 ones stencil
    // too, and views of all of them read depth.
    for (kavo_texture_format format = 0; format <= 100; ++format) {
        SCOPED_TRACE(format);
        const VkFormat vulkanFormat = mapTextureFormat(format);
        // These are the two ranges that formatRows maps to D32_SFLOAT_S8_UINT and
        // D24_UNORM_S8_UINT; 40 and 55 below are the depth formats without stencil.
        const bool withStencil = (format >= 19 && format <= 22) || (format >= 44 && format <= 47);
        const bool depthOnly = format == 40 || format == 55;
        // The depth cases come first, since they have a VkFormat as well and would otherwise count
        // as colour. A value without a VkFormat, such as 89, has no aspects at all.
        const VkImageAspectFlags expected = withStencil ? depth | stencil
                                            : depthOnly ? depth
                                            : vulkanFormat != VK_FORMAT_UNDEFINED ? colour
                                                                                  : 0;
        EXPECT_EQ(KavoVulkan::formatAspects(vulkanFormat), expected);
        EXPECT_EQ(KavoVulkan::viewAspect(vulkanFormat), (withStencil || depthOnly) ? depth : expected);
    }
}

TEST(VkTextureFormats, TransferLayouts)
{
    // One level of a texture with the sizes expected for it. Pitches and size are in bytes, but
    // Vulkan takes the buffer row length and image height in texels, so for the 3x3 R8 case a
    // padded row of 4 bytes is a row length of 4 beside an extent of 3.
    struct layout_case {
        const char* name;
        kavo_texture_description description;
        uint32_t level;
        // size, row pitch, slice pitch; buffer row length and image height; extent
        VkDeviceSize size, rowPitch, slicePitch;
        uint32_t rowLength, imageHeight, width, height, depth;
    };
    // 65536 by 65536 texels of 16 bytes make 2^36 bytes, more than 32 bits can hold.
    const uint32_t big = 1u << 16;
    // Block formats count whole blocks: 10x10 BC1 has 3x3 blocks of 8 bytes, so a row is 24 bytes,
    // the size 72, and the row length and image height are 12 texels while the extent stays 10x10.
    // Each level halves the sizes and stops at 1, so 16x8 at level 5 is one texel. A 1D texture
    // ignores its height of 7.
    const layout_case cases[] = {
        {"4x4 RGBA8", describeTexture(3, 28, 4, 4), 0, 64, 16, 64, 4, 4, 4, 4, 1},
        {"3x3 R8: rows padded to 4 bytes", describeTexture(3, 61, 3, 3), 0, 12, 4, 12, 4, 3, 3, 3, 1},
        {"3x3 B5G6R5", describeTexture(3, 85, 3, 3), 0, 24, 8, 24, 4, 3, 3, 3, 1},
        {"3x2 BGRX8: 4 bytes a texel", describeTexture(3, 88, 3, 2), 0, 24, 12, 24, 3, 2, 3, 2, 1},
        {"3x1 RGB32F", describeTexture(3, 6, 3, 1), 0, 36, 36, 36, 3, 1, 3, 1, 1},
        {"10x10 BC1: 3x3 blocks", describeTexture(3, 71, 10, 10), 0, 72, 24, 72, 12, 12, 10, 10, 1},
        {"10x10 BC1 level 1", describeTexture(3, 71, 10, 10), 1, 32, 16, 32, 8, 8, 5, 5, 1},
        {"1x1 BC3 is one whole block", describeTexture(3, 77, 1, 1), 0, 16, 16, 16, 4, 4, 1, 1, 1},
        {"16x16x4 RGBA8 3D", describeTexture(5, 28, 16, 16, 4), 0, 4096, 64, 1024, 16, 16, 16, 16, 4},
        {"16x16x4 RGBA8 3D level 1", describeTexture(5, 28, 16, 16, 4), 1, 512, 32, 256, 8, 8, 8, 8, 2},
        {"1D has one row", describeTexture(2, 28, 5, 7), 0, 20, 20, 20, 5, 1, 5, 1, 1},
        {"cube 8x8: one face", describeTexture(4, 28, 8, 8), 0, 256, 32, 256, 8, 8, 8, 8, 1},
        {"16x8 RGBA8 level 5 stays 1x1", describeTexture(3, 28, 16, 8), 5, 4, 4, 4, 1, 1, 1, 1, 1},
        // Depth levels move their depth aspect: 4 bytes a texel of D32 S8, so a row of 8-byte texels
        // holds twice as many of them.
        {"3x2 D32 S8", describeTexture(3, 20, 3, 2), 0, 48, 24, 48, 6, 2, 3, 2, 1},
        {"3x2 D32 float", describeTexture(3, 40, 3, 2), 0, 24, 12, 24, 3, 2, 3, 2, 1},
        {"3x2 D24 S8", describeTexture(3, 45, 3, 2), 0, 24, 12, 24, 3, 2, 3, 2, 1},
        {"3x3 D16: rows padded to 4 bytes", describeTexture(3, 55, 3, 3), 0, 24, 8, 24, 4, 3, 3, 3, 1},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.name);
        KavoVulkan::TransferLayout layout;
        // A failed assertion leaves the test here, so no fields are compared for a level that got
        // no layout.
        ASSERT_TRUE(KavoVulkan::computeTransferLayout(c.description, c.level, layout));
        EXPECT_EQ(layout.subresource.offset, 0u);
        EXPECT_EQ(layout.subresource.size, c.size);
        EXPECT_EQ(layout.subresource.rowPitch, c.rowPitch);
        // The layout describes one layer, or one face of a cube, so there is no distance between
        // layers to give; depthPitch carries the slice pitch instead.
        EXPECT_EQ(layout.subresource.arrayPitch, 0u);
        EXPECT_EQ(layout.subresource.depthPitch, c.slicePitch);
        EXPECT_EQ(layout.copy.bufferOffset, 0u);
        EXPECT_EQ(layout.copy.bufferRowLength, c.rowLength);
        EXPECT_EQ(layout.copy.bufferImageHeight, c.imageHeight);
        EXPECT_EQ(layout.copy.imageOffset.x, 0);
        EXPECT_EQ(layout.copy.imageOffset.y, 0);
        EXPECT_EQ(layout.copy.imageOffset.z, 0);
        EXPECT_EQ(layout.copy.imageExtent.width, c.width);
        EXPECT_EQ(layout.copy.imageExtent.height, c.height);
        EXPECT_EQ(layout.copy.imageExtent.depth, c.depth);
        // The level the caller sees is the one the OpenGL backend lays out.
        const KavoCommon::TextureTransferLayout shared =
            KavoCommon::computeTextureTransferLayout(c.description, c.level);
        EXPECT_EQ(layout.subresource.size, static_cast<VkDeviceSize>(shared.size));
        EXPECT_EQ(layout.subresource.rowPitch, static_cast<VkDeviceSize>(shared.rowPitch));
    }

    struct no_layout_case {
        const char* name;
        kavo_texture_description description;
    };
    // Having a VkFormat is not enough for a layout: 80 and 83 map to BC4 and BC5 and still have
    // none.
    const no_layout_case noLayouts[] = {
        {"no format", describeTexture(3, 0, 4, 4)},
        {"a value without a VkFormat", describeTexture(3, 89, 4, 4)},
        {"BC4 has no block size", describeTexture(3, 80, 8, 8)},
        {"BC5 has no block size", describeTexture(3, 83, 8, 8)},
        {"a compressed value from 200 up", describeTexture(3, 230, 8, 8)},
        {"a level beyond 32-bit sizes", describeTexture(3, 2, big, big)},
    };
    for (const no_layout_case& c : noLayouts) {
        SCOPED_TRACE(c.name);
        KavoVulkan::TransferLayout layout;
        // A marker value, to show that a refused level leaves the caller's size as it was.
        layout.subresource.size = 12345;
        EXPECT_FALSE(KavoVulkan::computeTransferLayout(c.description, 0, layout));
        EXPECT_EQ(layout.subresource.size, 12345u);
    }
}

// GoogleTest builds a new fixture object for each test, so each one has its own instance and its
// own list of validation reports.
class VkTextureFormatsOnLavapipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so the bodies can use the physical device
        // without checking it again.
        ASSERT_NE(instance.physicalDevice(), VK_NULL_HANDLE) << "no lavapipe device with the validation layer";
        // TearDown judges a test by the reports it received, so a run without a messenger must
        // fail here instead of passing with an empty list.
        ASSERT_TRUE(instance.hasMessenger());
    }
    // Turns each collected validation report into a failure of the test that caused it, even when
    // all its own expectations held.
    void TearDown() override
    {
        for (const std::string& report : instance.reports())
            ADD_FAILURE() << "validation: " << report;
    }

    // Returns the feature bits for optimal tiling, the same tiling imageFormatAllowed asks about.
    // Linear tiling and buffer features are left out, and callers mask the result with the bits
    // they need.
    VkFormatFeatureFlags optimalFeatures(VkFormat format) const
    {
        VkFormatProperties properties{};
        vkGetPhysicalDeviceFormatProperties(instance.physicalDevice(), format, &properties);
        return properties.optimalTilingFeatures;
    }

    // Asks whether a 2D image with optimal tiling and no creation flags may have this format and
    // this whole combination of usages; no image is created. Any result other than VK_SUCCESS
    // counts as no. If properties is given it is written in both cases, so its contents mean
    // something just when the function returns true.
    bool imageFormatAllowed(VkFormat format, VkImageUsageFlags usage, VkImageFormatProperties* properties = nullptr)
    {
        VkImageFormatProperties found{};
        const VkResult result = vkGetPhysicalDeviceImageFormatProperties(
            instance.physicalDevice(), format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0, &found);
        if (properties)
            *properties = found;
        return result == VK_SUCCESS;
    }

    KavoVulkanTest::LavapipeInstance instance;
};

// Shows that an empty report list means something in the other tests. It makes its own instance
// instead of using the fixture, whose TearDown would count the report provoked here as a failure.
TEST(VkLavapipeInstance, TheLayerReportsReachTheTest)
{
    KavoVulkanTest::LavapipeInstance instance;
    ASSERT_NE(instance.physicalDevice(), VK_NULL_HANDLE);
    VkFormatProperties properties{};
    // The format is deliberately not a real one, to draw a report from the validation layer. The
    // properties that come back are not used.
    vkGetPhysicalDeviceFormatProperties(instance.physicalDevice(), static_cast<VkFormat>(0x7FFF0000), &properties);
    EXPECT_FALSE(instance.reports().empty());
}

TEST_F(VkTextureFormatsOnLavapipe, EveryMappedColourFormatIsSampledAndTransferable)
{
    constexpr VkFormatFeatureFlags needed =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    constexpr VkImageUsageFlags usage =
        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    int checked = 0;
    for (kavo_texture_format format = 0; format <= 300; ++format) {
        const VkFormat vulkanFormat = mapTextureFormat(format);
        // The comparison skips depth formats and also values without a VkFormat, whose aspects are
        // 0, so VK_FORMAT_UNDEFINED is never passed to the queries below.
        if (KavoVulkan::formatAspects(vulkanFormat) != VK_IMAGE_ASPECT_COLOR_BIT)
            continue;
        SCOPED_TRACE("format " + std::to_string(format));
        // Comparing with the whole mask demands all three features; a test for nonzero would
        // accept a format that has just one of them.
        EXPECT_EQ(optimalFeatures(vulkanFormat) & needed, needed);
        EXPECT_TRUE(imageFormatAllowed(vulkanFormat, usage));
        ++checked;
    }
    // Guards against a loop that skips too much and passes without checking. formatRows covers 88
    // interface values, 10 of them depth formats, which leaves 78. Values that share a VkFormat
    // count separately, so the number changes with each colour value added to or removed from the
    // map.
    EXPECT_EQ(checked, 78);
}

TEST_F(VkTextureFormatsOnLavapipe, DepthFormatsAreSampledTransferableDepthStencilAttachments)
{
    constexpr VkFormatFeatureFlags needed = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT |
                                            VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
                                            VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    constexpr VkImageUsageFlags usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // These are the ten values that map to a format with a depth aspect, which the colour test
    // above leaves out.
    for (kavo_texture_format format : {19, 20, 21, 22, 40, 44, 45, 46, 47, 55}) {
        SCOPED_TRACE("format " + std::to_string(format));
        const VkFormat vulkanFormat = mapTextureFormat(format);
        EXPECT_EQ(optimalFeatures(vulkanFormat) & needed, needed);
        // The feature bits speak for each use on its own; this query checks that one image may
        // have all of these usages together.
        EXPECT_TRUE(imageFormatAllowed(vulkanFormat, usage));
    }
}

TEST_F(VkTextureFormatsOnLavapipe, SampleCountsOneAndFour)
{
    // A format with the usage it is asked about, since the sample counts Vulkan reports depend on
    // the usage as well as on the format.
    struct sample_case {
        kavo_texture_format format;
        VkImageUsageFlags usage;
    };
    const sample_case cases[] = {
        {28, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT},
        {87, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT},
        {20, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
        {40, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
        {45, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
        {55, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
    };
    for (const sample_case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        VkImageFormatProperties properties{};
        // The sample counts below come from this query, so a refused combination ends the test
        // here.
        ASSERT_TRUE(imageFormatAllowed(mapTextureFormat(c.format), c.usage, &properties));
        // sampleCounts is a mask of the supported counts, and mapSampleCount gives the bit to look
        // for. A count of 0 maps to the bit for one sample; if a count mapped to no bit, the
        // result would be 0 and the expectation would fail.
        for (uint32_t count : {0u, 1u, 4u})
            EXPECT_NE(properties.sampleCounts & KavoVulkan::mapSampleCount(count), 0u) << count << " samples";
    }
}

} // namespace

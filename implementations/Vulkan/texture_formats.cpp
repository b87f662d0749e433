/*
 * Translates the interface's texture formats, kinds, swizzles and sample counts into Vulkan's
 * through constant tables, and works out how one mip level lies in a staging buffer. Formats,
 * kinds and swizzles are looked up by their numeric value, so the order of those tables matters;
 * sample counts and depth-stencil formats are searched for. computeTransferLayout builds on these
 * lookups, combining the shared level layout with the Vulkan format to fill a buffer-image copy.
 * There is no mutable state, so the functions can be called in any order.
 */
#include "texture_formats.hpp"

#include "enumeration_table.hpp"
#include "texture_format_facts.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>

namespace KavoVulkan {

using KavoCommon::entryOf;
using KavoCommon::mapEnumeration;
using KavoCommon::RangeRow;
using KavoCommon::tableFromRanges;

namespace {

// One past the highest format value with a VkFormat (B8G8R8X8 sRGB is 93).
constexpr int formatTableSize = 94;

// What the interface format becomes on Vulkan. The defaults stand for a format with no
// counterpart; formatRows has no row for 0, 66 to 69 and 89.
struct FormatEntry {
    VkFormat format = VK_FORMAT_UNDEFINED;
    // Set where the fourth channel is stored but carries no alpha. The VkFormat cannot express
    // this, so mapComponentMapping makes up for it in the view's swizzle.
    bool alphaIsOne = false;
};

constexpr FormatEntry stored(VkFormat format) { return FormatEntry{format, false}; }
// Used for the three BGRX rows, 88, 92 and 93, whose VkFormats are those of the BGRA rows 87, 90
// and 91.
constexpr FormatEntry storedWithoutAlpha(VkFormat format) { return FormatEntry{format, true}; }

// Typeless formats take the unsigned integer reading of their bits. The depth formats' typeless and
// partial readings take the depth-stencil format they read. The packed 16-bit formats are the ones whose
// bit order is the interface's (blue in the lowest bits), so their bytes mean on Vulkan what they mean
// on OpenGL. The BGRX formats are 4 bytes a texel, as BGRA.
constexpr RangeRow<FormatEntry> formatRows[] = {
    {1, 1, stored(VK_FORMAT_R32G32B32A32_UINT)},
    {2, 2, stored(VK_FORMAT_R32G32B32A32_SFLOAT)},
    {3, 3, stored(VK_FORMAT_R32G32B32A32_UINT)},
    {4, 4, stored(VK_FORMAT_R32G32B32A32_SINT)},
    {5, 5, stored(VK_FORMAT_R32G32B32_UINT)},
    {6, 6, stored(VK_FORMAT_R32G32B32_SFLOAT)},
    {7, 7, stored(VK_FORMAT_R32G32B32_UINT)},
    {8, 8, stored(VK_FORMAT_R32G32B32_SINT)},
    {9, 9, stored(VK_FORMAT_R16G16B16A16_UINT)},
    {10, 10, stored(VK_FORMAT_R16G16B16A16_SFLOAT)},
    {11, 11, stored(VK_FORMAT_R16G16B16A16_UNORM)},
    {12, 12, stored(VK_FORMAT_R16G16B16A16_UINT)},
    {13, 13, stored(VK_FORMAT_R16G16B16A16_SNORM)},
    {14, 14, stored(VK_FORMAT_R16G16B16A16_SINT)},
    {15, 15, stored(VK_FORMAT_R32G32_UINT)},
    {16, 16, stored(VK_FORMAT_R32G32_SFLOAT)},
    {17, 17, stored(VK_FORMAT_R32G32_UINT)},
    {18, 18, stored(VK_FORMAT_R32G32_SINT)},
    {19, 22, stored(VK_FORMAT_D32_SFLOAT_S8_UINT)},
    {23, 23, stored(VK_FORMAT_A2B10G10R10_UINT_PACK32)},
    {24, 24, stored(VK_FORMAT_A2B10G10R10_UNORM_PACK32)},
    {25, 25, stored(VK_FORMAT_A2B10G10R10_UINT_PACK32)},
    {26, 26, stored(VK_FORMAT_B10G11R11_UFLOAT_PACK32)},
    {27, 27, stored(VK_FORMAT_R8G8B8A8_UINT)},
    {28, 28, stored(VK_FORMAT_R8G8B8A8_UNORM)},
    {29, 29, stored(VK_FORMAT_R8G8B8A8_SRGB)},
    {30, 30, stored(VK_FORMAT_R8G8B8A8_UINT)},
    {31, 31, stored(VK_FORMAT_R8G8B8A8_SNORM)},
    {32, 32, stored(VK_FORMAT_R8G8B8A8_SINT)},
    {33, 33, stored(VK_FORMAT_R16G16_UINT)},
    {34, 34, stored(VK_FORMAT_R16G16_SFLOAT)},
    {35, 35, stored(VK_FORMAT_R16G16_UNORM)},
    {36, 36, stored(VK_FORMAT_R16G16_UINT)},
    {37, 37, stored(VK_FORMAT_R16G16_SNORM)},
    {38, 38, stored(VK_FORMAT_R16G16_SINT)},
    {39, 39, stored(VK_FORMAT_R32_UINT)},
    {40, 40, stored(VK_FORMAT_D32_SFLOAT)},
    {41, 41, stored(VK_FORMAT_R32_SFLOAT)},
    {42, 42, stored(VK_FORMAT_R32_UINT)},
    {43, 43, stored(VK_FORMAT_R32_SINT)},
    {44, 47, stored(VK_FORMAT_D24_UNORM_S8_UINT)},
    {48, 48, stored(VK_FORMAT_R8G8_UINT)},
    {49, 49, stored(VK_FORMAT_R8G8_UNORM)},
    {50, 50, stored(VK_FORMAT_R8G8_UINT)},
    {51, 51, stored(VK_FORMAT_R8G8_SNORM)},
    {52, 52, stored(VK_FORMAT_R8G8_SINT)},
    {53, 53, stored(VK_FORMAT_R16_UINT)},
    {54, 54, stored(VK_FORMAT_R16_SFLOAT)},
    {55, 55, stored(VK_FORMAT_D16_UNORM)},
    {56, 56, stored(VK_FORMAT_R16_UNORM)},
    {57, 57, stored(VK_FORMAT_R16_UINT)},
    {58, 58, stored(VK_FORMAT_R16_SNORM)},
    {59, 59, stored(VK_FORMAT_R16_SINT)},
    {60, 60, stored(VK_FORMAT_R8_UINT)},
    {61, 61, stored(VK_FORMAT_R8_UNORM)},
    {62, 62, stored(VK_FORMAT_R8_UINT)},
    {63, 63, stored(VK_FORMAT_R8_SNORM)},
    {64, 64, stored(VK_FORMAT_R8_SINT)},
    {65, 65, stored(VK_FORMAT_R8_UNORM)},
    {70, 71, stored(VK_FORMAT_BC1_RGB_UNORM_BLOCK)},
    {72, 72, stored(VK_FORMAT_BC1_RGB_SRGB_BLOCK)},
    {73, 74, stored(VK_FORMAT_BC2_UNORM_BLOCK)},
    {75, 75, stored(VK_FORMAT_BC2_SRGB_BLOCK)},
    {76, 77, stored(VK_FORMAT_BC3_UNORM_BLOCK)},
    {78, 78, stored(VK_FORMAT_BC3_SRGB_BLOCK)},
    {79, 80, stored(VK_FORMAT_BC4_UNORM_BLOCK)},
    {81, 81, stored(VK_FORMAT_BC4_SNORM_BLOCK)},
    {82, 83, stored(VK_FORMAT_BC5_UNORM_BLOCK)},
    {84, 84, stored(VK_FORMAT_BC5_SNORM_BLOCK)},
    {85, 85, stored(VK_FORMAT_R5G6B5_UNORM_PACK16)},
    {86, 86, stored(VK_FORMAT_A1R5G5B5_UNORM_PACK16)},
    {87, 87, stored(VK_FORMAT_B8G8R8A8_UNORM)},
    {88, 88, storedWithoutAlpha(VK_FORMAT_B8G8R8A8_UNORM)},
    {90, 90, stored(VK_FORMAT_B8G8R8A8_UINT)},
    {91, 91, stored(VK_FORMAT_B8G8R8A8_SRGB)},
    {92, 92, storedWithoutAlpha(VK_FORMAT_B8G8R8A8_UINT)},
    {93, 93, storedWithoutAlpha(VK_FORMAT_B8G8R8A8_SRGB)},
};

// The ranges spread out to one entry per format value, so that the index is the format.
// interfaceFormatOf depends on this when it turns a position back into a format.
constexpr std::array<FormatEntry, formatTableSize> formatTable = tableFromRanges<formatTableSize>(formatRows);

struct SampleCountEntry {
    uint32_t count;
    VkSampleCountFlagBits samples;
};

// Counts 0 and 1 both mean a single sample. Counts between the powers of two, such as 3, have no
// entry and are refused by mapSampleCount.
constexpr SampleCountEntry sampleCounts[] = {
    {0, VK_SAMPLE_COUNT_1_BIT},   {1, VK_SAMPLE_COUNT_1_BIT},   {2, VK_SAMPLE_COUNT_2_BIT},
    {4, VK_SAMPLE_COUNT_4_BIT},   {8, VK_SAMPLE_COUNT_8_BIT},   {16, VK_SAMPLE_COUNT_16_BIT},
    {32, VK_SAMPLE_COUNT_32_BIT}, {64, VK_SAMPLE_COUNT_64_BIT},
};

// Cubes are 2D images in Vulkan and become cubes only through their view type, hence the two kinds
// of type side by side. Vulkan has no array view of 3D images, so the 3D row names the same view
// type twice.
struct KindEntry {
    VkImageType imageType;
    VkImageViewType singleViewType; // views whose layer count is 0
    VkImageViewType arrayViewType;  // views with a layer count
};

// By kind: unknown, buffer, 1D, 2D, cube, 3D.
constexpr KindEntry kinds[] = {
    {VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
    {VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
    {VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
    {VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY},
    {VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY},
    {VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D},
};

// By swizzle: identity, one, zero, r, g, b, a.
constexpr VkComponentSwizzle swizzles[] = {
    VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_R,
    VK_COMPONENT_SWIZZLE_G,        VK_COMPONENT_SWIZZLE_B,   VK_COMPONENT_SWIZZLE_A,
};

// One row per format with depth or stencil. A format missing from this table is taken for a colour
// format by formatAspects, so a new depth format in formatRows needs a row here too.
struct DepthStencilEntry {
    VkFormat format;
    VkImageAspectFlags aspects;
    // Bytes of one texel of the aspect that views and transfers use.
    int32_t viewTexelBytes;
};

constexpr VkImageAspectFlags depthAspect = VK_IMAGE_ASPECT_DEPTH_BIT;
constexpr VkImageAspectFlags stencilAspect = VK_IMAGE_ASPECT_STENCIL_BIT;

// A depth aspect copied to or from a buffer is 2 bytes for 16-bit depth and 4 for the others (24-bit
// depth in the low bits of a 32-bit word); a stencil aspect is 1 byte.
constexpr DepthStencilEntry depthStencilFormats[] = {
    {VK_FORMAT_D16_UNORM, depthAspect, 2},
    {VK_FORMAT_X8_D24_UNORM_PACK32, depthAspect, 4},
    {VK_FORMAT_D32_SFLOAT, depthAspect, 4},
    {VK_FORMAT_S8_UINT, stencilAspect, 1},
    {VK_FORMAT_D16_UNORM_S8_UINT, depthAspect | stencilAspect, 2},
    {VK_FORMAT_D24_UNORM_S8_UINT, depthAspect | stencilAspect, 4},
    {VK_FORMAT_D32_SFLOAT_S8_UINT, depthAspect | stencilAspect, 4},
};

// Null means a colour format, and callers use that as the test. Otherwise the pointer leads into
// the constant table and stays valid for the whole run.
const DepthStencilEntry* depthStencilEntry(VkFormat format)
{
    const auto found = std::find_if(std::begin(depthStencilFormats), std::end(depthStencilFormats),
                                    [format](const DepthStencilEntry& entry) { return entry.format == format; });
    return found != std::end(depthStencilFormats) ? found : nullptr;
}

} // namespace

// Several interface formats can share one VkFormat: 1 and 3 both give R32G32B32A32_UINT. The
// mapping therefore cannot be reversed exactly.
VkFormat mapTextureFormat(kavo_texture_format format) { return entryOf(formatTable, format).format; }

// The lowest matching format value wins where several share a VkFormat: R8_UNORM gives 61,
// although 65 is stored the same way.
kavo_texture_format interfaceFormatOf(VkFormat format)
{
    // Entries without a counterpart hold VK_FORMAT_UNDEFINED as well, so a search for it would
    // match one of those.
    if (format == VK_FORMAT_UNDEFINED)
        return KAVO_TEXTURE_FORMAT_UNKNOWN;
    const auto found = std::find_if(formatTable.begin(), formatTable.end(), [format](const FormatEntry& entry) {
        // Passes over the BGRX entries, so B8G8R8A8_UNORM comes back as the format with real
        // alpha, 87 and not 88.
        return entry.format == format && !entry.alphaIsOne;
    });
    return found != formatTable.end() ? static_cast<kavo_texture_format>(found - formatTable.begin())
                                       : KAVO_TEXTURE_FORMAT_UNKNOWN;
}

// Asks by interface format because the VkFormat is the same with and without alpha.
bool readsAlphaAsOne(kavo_texture_format format) { return entryOf(formatTable, format).alphaIsOne; }

VkSampleCountFlagBits mapSampleCount(uint32_t count)
{
    const auto found = std::find_if(std::begin(sampleCounts), std::end(sampleCounts),
                                    [count](const SampleCountEntry& entry) { return entry.count == count; });
    // 0 is no valid sample flag; describeImage tests for it and refuses the description.
    return found != std::end(sampleCounts) ? found->samples : static_cast<VkSampleCountFlagBits>(0);
}

// The row of the unknown kind is the fallback, which makes it a 1D image. Texture creation and
// view descriptions check the range of the kind before they get here.
VkImageType mapImageType(kavo_texture_kind kind)
{
    return mapEnumeration(kinds, kind, kinds[KAVO_TEXTURE_KIND_UNKNOWN]).imageType;
}

VkImageViewType mapImageViewType(kavo_texture_kind kind, uint32_t layerCount)
{
    const KindEntry entry = mapEnumeration(kinds, kind, kinds[KAVO_TEXTURE_KIND_UNKNOWN]);
    // 0 and 1 are different requests: for the 2D kind, 0 gives a plain 2D view and 1 a 2D array
    // view with one layer, which shaders declare differently.
    return layerCount == 0 ? entry.singleViewType : entry.arrayViewType;
}

VkComponentSwizzle mapComponentSwizzle(kavo_swizzle swizzle)
{
    // ZERO is handed over as the fallback, so it is not confused with IDENTITY, the table's first
    // entry.
    return mapEnumeration(swizzles, swizzle, VK_COMPONENT_SWIZZLE_ZERO);
}

VkComponentMapping mapComponentMapping(const kavo_component_mapping& mapping, kavo_texture_format format)
{
    // Starts as a plain translation of the four channels; the alpha rule is applied afterwards to
    // the Vulkan values.
    VkComponentMapping components{mapComponentSwizzle(mapping.r), mapComponentSwizzle(mapping.g),
                                  mapComponentSwizzle(mapping.b), mapComponentSwizzle(mapping.a)};
    // With format 88 and the mapping A, G, B, A the result is ONE, G, B, ONE: wherever a channel
    // would read the stored fourth byte, it reads 1 instead.
    if (readsAlphaAsOne(format)) {
        for (VkComponentSwizzle* component : {&components.r, &components.g, &components.b})
            if (*component == VK_COMPONENT_SWIZZLE_A)
                *component = VK_COMPONENT_SWIZZLE_ONE;
        // Identity in the alpha slot means alpha too, so it is replaced as well. In the other
        // three slots identity means red, green or blue, which is why the loop above leaves it
        // alone.
        if (components.a == VK_COMPONENT_SWIZZLE_A || components.a == VK_COMPONENT_SWIZZLE_IDENTITY)
            components.a = VK_COMPONENT_SWIZZLE_ONE;
    }
    return components;
}

VkImageAspectFlags formatAspects(VkFormat format)
{
    // Without this test an undefined format would miss the depth-stencil table and be reported as
    // colour.
    if (format == VK_FORMAT_UNDEFINED)
        return 0;
    const DepthStencilEntry* entry = depthStencilEntry(format);
    return entry ? entry->aspects : static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_COLOR_BIT);
}

VkImageAspectFlags viewAspect(VkFormat format)
{
    const VkImageAspectFlags aspects = formatAspects(format);
    // Narrows a combined format to depth, so D24_UNORM_S8_UINT gives depth alone. S8_UINT keeps
    // stencil and colour formats keep colour, so the answer for a known format is a single aspect,
    // as a buffer copy region requires.
    return (aspects & depthAspect) ? depthAspect : aspects;
}

// Describes one level of one layer in two ways: as a subresource layout for the CPU side and as a
// copy region for the GPU side. The caller fills in imageSubresource, since the level and layer of
// the image are not set here.
bool computeTransferLayout(const kavo_texture_description& description, uint32_t level, TransferLayout& layout)
{
    const VkFormat format = mapTextureFormat(description.format);
    const KavoCommon::TextureTransferLayout levelLayout = KavoCommon::computeTextureTransferLayout(description, level);
    // A size of 0 means that the level has no layout. On false, layout keeps what it held, as it
    // is written only below this point.
    if (format == VK_FORMAT_UNDEFINED || levelLayout.size == 0)
        return false;
    const KavoCommon::TextureFormatFacts& facts = KavoCommon::getTextureFormatFacts(description.format);

    layout = TransferLayout{};
    // The level starts at the beginning of the staging buffer, matching bufferOffset below.
    layout.subresource.offset = 0;
    layout.subresource.size = static_cast<VkDeviceSize>(levelLayout.size);
    layout.subresource.rowPitch = static_cast<VkDeviceSize>(levelLayout.rowPitch);
    // A transfer moves a single layer, so there is no distance between layers to give.
    layout.subresource.arrayPitch = 0;
    layout.subresource.depthPitch = static_cast<VkDeviceSize>(levelLayout.slicePitch);

    layout.copy.bufferOffset = 0;
    if (facts.compressed) {
        // Rows of whole blocks: the padded sizes are whole blocks of texels.
        layout.copy.bufferRowLength = static_cast<uint32_t>(levelLayout.width);
    } else {
        // The buffer's rows are counted in texels of what the copy moves: a depth aspect can be narrower
        // than the format's texel, and a row then holds more of them.
        const DepthStencilEntry* depthStencil = depthStencilEntry(format);
        const int32_t texelBytes = depthStencil ? depthStencil->viewTexelBytes : facts.bytesPerPixel;
        // Converts the row's bytes into texels of the copied aspect. A rowPitch of 256 gives 64
        // for D32_SFLOAT_S8_UINT, at 4 bytes of depth each, and 128 for D16_UNORM at 2.
        layout.copy.bufferRowLength = static_cast<uint32_t>(levelLayout.rowPitch / texelBytes);
    }
    // The padded height, so that the second slice of a 3D level is found where slicePitch puts it.
    layout.copy.bufferImageHeight = static_cast<uint32_t>(levelLayout.height);
    layout.copy.imageOffset = VkOffset3D{0, 0, 0};
    // The real size of the level, not the padded one: a 2x2 level of a block format still occupies
    // a 4x4 block in the buffer, but the copy must not reach past the edge of the image level.
    layout.copy.imageExtent = VkExtent3D{static_cast<uint32_t>(levelLayout.logicalWidth),
                                         static_cast<uint32_t>(levelLayout.logicalHeight),
                                         static_cast<uint32_t>(levelLayout.logicalDepth)};
    return true;
}

} // namespace KavoVulkan

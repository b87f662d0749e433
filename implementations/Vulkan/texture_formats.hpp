// The Vulkan backend's texture maps: each kavo_texture_format's VkFormat, sample counts, the image and
// view types of each texture kind, view swizzles, the aspects of a format, and the records that move one
// mip level between a staging buffer and an image. Sizes and layouts themselves are the interface's
// (Common's texture_format_facts).
#pragma once

#include "kavo.h"

#include <vulkan/vulkan.h>

#include <cstdint>

namespace KavoVulkan {

// The VkFormat that stores a format; VK_FORMAT_UNDEFINED for every value without one (0 included).
// The BGRX formats are stored as BGRA: their X byte moves with the texel, and views read alpha as one.
VkFormat mapTextureFormat(kavo_texture_format format);

// The reverse: the interface format under which an image of the VkFormat is seen, the lowest value that
// maps to it and reads all its channels (87 for B8G8R8A8_UNORM, not the BGRX 88); 0 (unknown) when no
// format maps to it. Where a typeless value precedes its typed readings (the integer formats), the
// typeless one comes back, which stores the same.
kavo_texture_format interfaceFormatOf(VkFormat format);

// Whether views of the format read alpha as one because the format's fourth byte is no data (BGRX).
bool readsAlphaAsOne(kavo_texture_format format);

// 0 and 1 give one sample; 2, 4, 8, 16, 32 and 64 their own bit. Every other count gives 0, which is no
// sample count: callers refuse it.
VkSampleCountFlagBits mapSampleCount(uint32_t count);

// The image type of a texture kind: 1D for unknown, buffer and 1D kinds (and for values that are no
// kind), 2D for 2D and cube, 3D for 3D.
VkImageType mapImageType(kavo_texture_kind kind);
// The view type of a kind, by whether the view's layer count is 0 (a single layer, not an array) or not.
// 3D views have no arrays.
VkImageViewType mapImageViewType(kavo_texture_kind kind, uint32_t layerCount);

// Identity, one, zero, red, green, blue, alpha; every other value reads zero.
VkComponentSwizzle mapComponentSwizzle(kavo_swizzle swizzle);
// A view's component mapping for a format: each swizzle mapped, and for formats that read alpha as one,
// every component that would read alpha (an alpha swizzle, or identity in the alpha slot) reads one.
VkComponentMapping mapComponentMapping(const kavo_component_mapping& mapping, kavo_texture_format format);

// Every aspect a VkFormat has, for clears and barriers: depth and/or stencil for the depth-stencil
// formats, colour for the others, none for VK_FORMAT_UNDEFINED.
VkImageAspectFlags formatAspects(VkFormat format);
// The one aspect that views and level transfers of a VkFormat use: depth where the format has depth,
// stencil for a stencil-only format, colour for the others, none for VK_FORMAT_UNDEFINED.
VkImageAspectFlags viewAspect(VkFormat format);

// The records that move one mip level of a texture through a staging buffer, laid out as the interface
// lays a level out (rows padded to 4 bytes, slices one after the other). The copy's image subresource
// is left for the caller (aspect, level and layer).
struct TransferLayout {
    VkSubresourceLayout subresource{};  // offset 0, size, row pitch, array pitch 0, depth pitch = slice pitch
    VkBufferImageCopy copy{};           // buffer offset 0, row length and image height in texels, the level extent
};
// False when the level has no layout: a format without a VkFormat or without a texel or block size
// (BC4, BC5, the values from 200 up), or a level whose byte counts do not fit 32 bits. A depth level
// moves its depth aspect only, whose texels can be narrower than the format's (D32 S8 moves 4 of its 8
// bytes); its rows still step by the level's row pitch.
bool computeTransferLayout(const kavo_texture_description& description, uint32_t level, TransferLayout& layout);

} // namespace KavoVulkan

/*
 * Fills in the description of a swap chain's textures, derives the depth-stencil usage from the
 * format, and fetches a texture's full view as an owned reference.
 */
#include "swap_chain_attachments.hpp"

#include "texture_format_facts.hpp"

namespace KavoCommon {

kavo_texture_description swapChainAttachmentDescription(uint32_t width, uint32_t height, kavo_texture_format format,
                                                        kavo_texture_usage_mask usageModes,
                                                        kavo_texture_usage_mask mainUsageMode)
{
    // Value-initialised, so a field not set below is zero.
    kavo_texture_description description{};
    description.type = KAVO_TEXTURE_KIND_2D;
    description.width = width;
    description.height = height;
    description.depth = 1;
    description.layers = 1;
    description.miplevels = 1;
    description.format = format;
    description.usage_modes = usageModes;
    description.main_usage_mode = mainUsageMode;
    description.heap_type = KAVO_HEAP_DEVICE_LOCAL;
    description.sample_count = 1;
    return description;
}

kavo_texture_usage_mask swapChainDepthStencilUsage(kavo_texture_format format)
{
    // The two bits are independent: D24 unorm S8 gets both, D32 float only the depth bit, and a
    // colour format neither.
    return (hasDepthComponent(format) ? KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT : 0) |
        (hasStencilComponent(format) ? KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT : 0);
}

kavo::ref<kavo::texture_view> fullViewOf(const kavo::ref<kavo::texture>& texture)
{
    // The texture is dereferenced unchecked, so callers must pass a non-empty reference.
    return kavo::adoptHandle<kavo::texture_view>(texture->getOrCreateFullTextureView());
}

} // namespace KavoCommon

// The textures behind a swap chain's framebuffers, described alike on both backends: a colour texture
// per image and one depth-stencil texture that every framebuffer shares.
#pragma once

#include "kavo_interfaces.hpp"

#include <cstdint>

namespace KavoCommon {

// A single-sampled 2D texture of one level and one layer, in device-local memory.
kavo_texture_description swapChainAttachmentDescription(uint32_t width, uint32_t height, kavo_texture_format format,
                                                        kavo_texture_usage_mask usageModes,
                                                        kavo_texture_usage_mask mainUsageMode);

// The usage of the depth-stencil texture for the settings' depth-stencil format, which is also the mode
// it rests in: depth attachment for a format with a depth part, stencil attachment for one with a stencil
// part. 0 for every other format: the swap chain then makes none.
kavo_texture_usage_mask swapChainDepthStencilUsage(kavo_texture_format format);

// A texture's full view, with the reference that getOrCreateFullTextureView hands out adopted; empty
// when the texture has none.
kavo::ref<kavo::texture_view> fullViewOf(const kavo::ref<kavo::texture>& texture);

} // namespace KavoCommon

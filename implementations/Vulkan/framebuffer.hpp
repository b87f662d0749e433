// A Vulkan framebuffer: one VkFramebuffer over texture views, made with a render pass of its own that
// keeps every attachment and is compatible with every render pass object of the same formats and sample
// counts. It holds its views and their textures for as long as it lives. Attachments are written
// unswizzled, whatever their views' component mappings.
#pragma once

#include "device_handle.hpp"
#include "kavo_interfaces.hpp"
#include "renderpass.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

namespace KavoVulkan {

class KVkFramebuffer : public kavo::framebuffer {
public:
    // Empty for a size of 0 or beyond the device's framebuffers, a non-zero colour count without its
    // array, a null colour view, a view whose texture is gone, a view of several levels or of a 3D
    // texture, a texture without the attachment usage of its place (colour, or depth or stencil), an
    // attachment level smaller than the framebuffer, textures of different sample counts, attachments
    // the device cannot render to (more colours than maxColorAttachments among them), or when Vulkan
    // makes no pass or framebuffer. Each attachment has its texture's sample count.
    static kavo::ref<kavo::framebuffer> create(const kavo::ref<kavo::device>& device, uint32_t width,
                                               uint32_t height, uint32_t colorViewCount,
                                               kavo_texture_view* const* colorViews,
                                               const kavo::ref<kavo::texture_view>& depthStencilView);

    KVkFramebuffer(kavo::ref<kavo::device> owner, uint32_t framebufferWidth, uint32_t framebufferHeight);

    // What command lists begin a pass with and check a render pass or pipeline against.
    VkFramebuffer handle() const { return framebuffer.get(); }
    VkRenderPass ownRenderPass() const { return renderPass.get(); }
    VkExtent2D extent() const { return {width, height}; }
    uint32_t colorAttachmentCount() const { return colorCount; }
    bool hasDepthStencilAttachment() const { return hasDepthStencil; }
    // One per attachment, colours first, then the depth-stencil attachment.
    const std::vector<kavo_texture_format>& attachmentFormats() const { return formats; }
    // The textures' sample count, shared by every attachment (1 without attachments).
    uint32_t sampleCount() const { return samples; }
    // The Vulkan formats and sample count of its attachments, which passes and pipelines must match.
    const AttachmentFormats& passFormats() const { return vulkanFormats; }
    // In attachment order; each view's texture at the same index.
    const std::vector<kavo::ref<kavo::texture_view>>& attachmentViews() const { return views; }
    const std::vector<kavo::ref<kavo::texture>>& attachmentTextures() const { return textures; }

    kavo::ref<kavo::device> device;
    // Set by the swap chain on the framebuffers of its images.
    int32_t swapChainFramebuffer = 0;

private:
    uint32_t width;
    uint32_t height;
    uint32_t colorCount = 0;
    bool hasDepthStencil = false;
    uint32_t samples = 1;
    std::vector<kavo_texture_format> formats;
    AttachmentFormats vulkanFormats;
    std::vector<kavo::ref<kavo::texture_view>> views;
    std::vector<kavo::ref<kavo::texture>> textures;
    // Unswizzled views of the attachments whose views swizzle, which Vulkan cannot render to.
    std::vector<ImageViewHandle> unswizzledViews;
    // Declared after the references: the framebuffer goes first, then its pass, then the views.
    RenderPassHandle renderPass;
    FramebufferHandle framebuffer;
};

} // namespace KavoVulkan

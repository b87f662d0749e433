// A Vulkan render pass: one VkRenderPass of one subpass made from a kavo_renderpass_description, with the
// clear values of its attachments, which the application may change. The routine that makes every
// VkRenderPass of the backend lives here too: the passes of render pass objects, of framebuffers and of
// pipelines differ only in load and store operations, so that they stay compatible.
#pragma once

#include "device_handle.hpp"
#include "kavo_interfaces.hpp"

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <vector>

namespace KavoVulkan {

class KVkDevice;

// The attachments of a pass: the colour attachments in order, then the depth-stencil one when there is.
struct RenderPassAttachments {
    std::vector<VkAttachmentDescription> descriptions;
    bool hasDepthStencil = false;

    uint32_t colorCount() const { return static_cast<uint32_t>(descriptions.size()) - (hasDepthStencil ? 1 : 0); }
};

// What decides whether passes, framebuffers and pipelines fit each other: the formats of the colour
// attachments in order, the depth-stencil format (undefined without one) and the one sample count.
struct AttachmentFormats {
    std::vector<VkFormat> colors;
    VkFormat depthStencil = VK_FORMAT_UNDEFINED;
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;

    bool operator==(const AttachmentFormats& other) const
    {
        return colors == other.colors && depthStencil == other.depthStencil && samples == other.samples;
    }
    bool operator!=(const AttachmentFormats& other) const { return !(*this == other); }
};

// The formats of the attachments; samples from the first (1 without attachments).
AttachmentFormats attachmentFormatsOf(const RenderPassAttachments& attachments);

// An attachment that keeps its contents over the pass (the attachments of framebuffers' and pipelines'
// own passes): load and store, the stencil too for a depth-stencil attachment, in its attachment layout.
VkAttachmentDescription keptAttachment(VkFormat format, VkSampleCountFlagBits samples, bool depthStencil);

// The attachments of a render pass object: load and store operations from the begin and end actions
// (keep loads and stores, clear clears and does not store, every other action cares for neither), the
// stencil's from the stencil actions for the two formats with a stencil part and none for the others.
// False for a format without a VkFormat or a sample count without a sample bit. The description's
// colour array must hold its count.
bool describeRenderPass(const kavo_renderpass_description& description, RenderPassAttachments& attachments);

// Whether the device can render to the attachments: each format has its attachment feature, one
// sample count the device allows for them all, at most maxColorAttachments colours.
bool canRenderTo(const KVkDevice& device, const RenderPassAttachments& attachments);

// The external dependencies of every pass, before and after its subpass: the colour output and
// fragment tests of what the queue runs around the pass wait for each other's attachment writes, so that
// passes on one target in a row do not race.
std::array<VkSubpassDependency, 2> attachmentDependencies();

// A pass of one graphics subpass over the attachments, with the dependencies above. Empty when Vulkan
// makes none.
RenderPassHandle createRenderPassHandle(VkDevice device, const RenderPassAttachments& attachments);

class KVkRenderPass : public kavo::renderpass {
public:
    static constexpr uint32_t maxColorAttachments = 16;

    // Empty for a null description, a non-zero colour count without its array, a format without a
    // VkFormat or a sample count without a sample bit, attachments the device cannot render to (see
    // canRenderTo), or when Vulkan makes no pass. The sample count and quality are those of the last
    // attachment (1 and 0 without attachments).
    static kavo::ref<kavo::renderpass> create(const kavo::ref<kavo::device>& device,
                                              const kavo_renderpass_description* description);

    KVkRenderPass(kavo::ref<kavo::device> owner, RenderPassHandle pass,
                  const kavo_renderpass_description& description, AttachmentFormats formats);

    // kavo::renderpass. Without a depth-stencil attachment the depth-stencil value changes nothing.
    kavo_error_code setDepthStencilClearValue(kavo_depth_stencil_clear_value value) override;
    // KAVO_INDEX_OUT_OF_RANGE for an index past the colour attachments.
    kavo_error_code setColorClearValue(uint32_t attachmentIndex, kavo_rgba_color value) override;
    // KAVO_NULL_ARGUMENT for a null colour, else as setColorClearValue.
    kavo_error_code setColorClearValueFrom(uint32_t attachmentIndex, const kavo_rgba_color* value) override;
    // A null count KAVO_NULL_ARGUMENT; a null array only reports the count; an array smaller than the
    // colour attachments KAVO_INVALID_ARGUMENT, writing nothing.
    kavo_error_code getRenderPassColorAttachmentFormats(uint32_t* colorAttachmentCount,
                                                        kavo_texture_format* formats) override;
    kavo_texture_format getRenderPassDepthStencilAttachmentFormat() override;
    uint32_t getRenderPassSampleCount() override;
    uint32_t getRenderPassSampleQuality() override;

    // What command lists begin a pass with and check a framebuffer or pipeline against.
    VkRenderPass handle() const { return renderPass.get(); }
    // One per attachment in attachment order: the colours, then depth and stencil.
    const std::vector<VkClearValue>& clearValues() const { return clears; }
    uint32_t colorAttachmentCount() const { return colorCount; }
    const kavo_texture_format* colorAttachmentFormats() const { return colorFormats; }
    kavo_texture_format depthStencilAttachmentFormat() const { return depthStencilFormat; }
    bool hasDepthStencilAttachment() const { return hasDepthStencil; }
    uint32_t sampleCount() const { return samples; }
    const AttachmentFormats& formats() const { return attachmentFormats; }

    kavo::ref<kavo::device> device;

private:
    RenderPassHandle renderPass;
    AttachmentFormats attachmentFormats;
    std::vector<VkClearValue> clears;
    bool hasDepthStencil = false;
    uint32_t colorCount = 0;
    kavo_texture_format colorFormats[maxColorAttachments]{};
    kavo_texture_format depthStencilFormat = KAVO_TEXTURE_FORMAT_UNKNOWN;
    uint32_t samples = 1;
    uint32_t sampleQuality = 0;
};

} // namespace KavoVulkan

// A render pass: only a description (attachment formats, sample count, begin actions, clear values). It
// owns no GL object; a command list's render-pass begin binds the framebuffer and then lets the pass
// clear what its begin actions ask to clear.
#pragma once

#include "gl.hpp"
#include "kavo_interfaces.hpp"

#include <cstdint>
#include <vector>

namespace KavoGL {

class GLRenderPass : public kavo::renderpass {
public:
    // Empty for a null description, or for one whose colour attachment array is null while its count
    // is not 0. The pass's sample count and quality are those of its last attachment, colours first,
    // then the depth-stencil attachment (1 and 0 for a pass of no attachments).
    static kavo::ref<kavo::renderpass> create(const kavo::ref<kavo::device>& device,
                                              const kavo_renderpass_description* description);

    GLRenderPass(kavo::ref<kavo::device> owner, const kavo_renderpass_description& description);

    // kavo::renderpass. The depth-stencil value is stored even by a pass without that attachment.
    kavo_error_code setDepthStencilClearValue(kavo_depth_stencil_clear_value value) override;
    // KAVO_INDEX_OUT_OF_RANGE for an index past the colour attachments.
    kavo_error_code setColorClearValue(uint32_t attachmentIndex, kavo_rgba_color value) override;
    // KAVO_NULL_ARGUMENT for a null colour, else as setColorClearValue.
    kavo_error_code setColorClearValueFrom(uint32_t attachmentIndex, const kavo_rgba_color* value) override;
    // The count is in: the capacity of formats, out: the number of colour attachments. A null formats
    // array only reports the count; one too small gives KAVO_INVALID_ARGUMENT and leaves the count alone.
    kavo_error_code getRenderPassColorAttachmentFormats(uint32_t* colorAttachmentCount,
                                                        kavo_texture_format* formats) override;
    // 0 without a depth-stencil attachment.
    kavo_texture_format getRenderPassDepthStencilAttachmentFormat() override;
    uint32_t getRenderPassSampleCount() override;
    uint32_t getRenderPassSampleQuality() override;

    // GL thread only, right after a framebuffer is bound for drawing (whose draw buffers are its colour
    // attachments in order, as GLFramebuffer::bind leaves them): clears every colour attachment whose
    // begin action is a clear with that attachment's own clear colour, then the depth and the stencil
    // when theirs are. Leaves the colour, depth and stencil write masks fully open for what it clears.
    void beginClears() const;

    kavo::ref<kavo::device> device;
    std::vector<kavo_renderpass_color_attachment_description> colorAttachments;
    kavo_renderpass_depth_stencil_attachment_description depthStencilAttachment{};
    bool hasDepthStencilAttachment = false;
    uint32_t sampleCount = 1;
    uint32_t sampleQuality = 0;
};

} // namespace KavoGL

/*
 * Copies a render pass description into an object of its own and, when a pass begins, turns its
 * begin actions into GL clears. create checks the description and the constructor copies it, so
 * the caller's attachment array is not needed afterwards. The clear-value setters change only that
 * copy, which beginClears reads at the next begin. beginClears needs the GL context current and
 * the target framebuffer bound; it opens the write masks its clears need and then puts back those
 * of the device's applied state, when that is valid.
 */
#include "renderpass.hpp"

#include "device.hpp"
#include "framebuffer.hpp"
#include "renderpass_formats.hpp"

#include <new>
#include <utility>

namespace KavoGL {

kavo::ref<kavo::renderpass> GLRenderPass::create(const kavo::ref<kavo::device>& device,
                                                 const kavo_renderpass_description* description)
{
    // A null array is accepted with a count of 0, since the constructor then copies an empty
    // range.
    if (!description || (description->color_attachment_count != 0 && !description->color_attachments))
        return {};
    try {
        return kavo::newObject<GLRenderPass>(device, *description);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

GLRenderPass::GLRenderPass(kavo::ref<kavo::device> owner, const kavo_renderpass_description& description)
    : device(std::move(owner)),
      colorAttachments(description.color_attachments,
                       description.color_attachments + description.color_attachment_count)
{
    // Each turn overwrites the one before, so attachments of 1 and then 4 samples leave 4; a
    // depth-stencil attachment below replaces both values again.
    for (const kavo_renderpass_color_attachment_description& attachment : colorAttachments) {
        sampleCount = attachment.sample_count;
        sampleQuality = attachment.sample_quality;
    }
    hasDepthStencilAttachment = description.depth_stencil_attachment != nullptr;
    if (hasDepthStencilAttachment) {
        depthStencilAttachment = *description.depth_stencil_attachment;
        sampleCount = depthStencilAttachment.sample_count;
        sampleQuality = depthStencilAttachment.sample_quality;
    }
}

kavo_error_code GLRenderPass::setDepthStencilClearValue(kavo_depth_stencil_clear_value value)
{
    depthStencilAttachment.clear_depth_stencil = value;
    return KAVO_SUCCESS;
}

kavo_error_code GLRenderPass::setColorClearValue(uint32_t attachmentIndex, kavo_rgba_color value)
{
    if (attachmentIndex >= colorAttachments.size())
        return KAVO_INDEX_OUT_OF_RANGE;
    colorAttachments[attachmentIndex].clear_color = value;
    return KAVO_SUCCESS;
}

kavo_error_code GLRenderPass::setColorClearValueFrom(uint32_t attachmentIndex, const kavo_rgba_color* value)
{
    if (!value)
        return KAVO_NULL_ARGUMENT;
    return setColorClearValue(attachmentIndex, *value);
}

kavo_error_code GLRenderPass::getRenderPassColorAttachmentFormats(uint32_t* colorAttachmentCount,
                                                                  kavo_texture_format* formats)
{
    return KavoCommon::copyColorAttachmentFormats(
        static_cast<uint32_t>(colorAttachments.size()),
        [this](uint32_t index) { return colorAttachments[index].format; }, colorAttachmentCount, formats);
}

kavo_texture_format GLRenderPass::getRenderPassDepthStencilAttachmentFormat()
{
    // The flag is tested because setDepthStencilClearValue can write into the struct of a pass
    // without that attachment.
    return hasDepthStencilAttachment ? depthStencilAttachment.format : KAVO_TEXTURE_FORMAT_UNKNOWN;
}

uint32_t GLRenderPass::getRenderPassSampleCount() { return sampleCount; }

uint32_t GLRenderPass::getRenderPassSampleQuality() { return sampleQuality; }

void GLRenderPass::beginClears() const
{
    GLDevice& glDevice = *device.as<GLDevice>();
    const GLExtensionFunctions& entryPoints = glDevice.gl();
    // Bits gathered here go into the single glClear after the loop; colours cleared through
    // glClearBufferfv add none.
    GLbitfield mask = 0;
    bool colourMaskOpened = false;
    bool depthMaskOpened = false;
    bool stencilMaskOpened = false;
    for (size_t i = 0; i < colorAttachments.size(); ++i) {
        const kavo_renderpass_color_attachment_description& attachment = colorAttachments[i];
        if (attachment.begin_action != KAVO_ATTACHMENT_CLEAR)
            continue;
        // GL clears honour the write masks, so a mask left closed by an earlier pipeline would
        // keep old colours in place.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        colourMaskOpened = true;
        const kavo_rgba_color& c = attachment.clear_color;
        if (entryPoints.glClearBufferfv) {
            // Draw buffer i is colour attachment i (GLFramebuffer::bind sets them so).
            const GLfloat colour[4] = {c.r, c.g, c.b, c.a};
            entryPoints.glClearBufferfv(GL_COLOR, static_cast<GLint>(i), colour);
        } else {
            // Without per-buffer clears (before GL 3.0) only one colour can clear them all.
            glClearColor(c.r, c.g, c.b, c.a);
            mask |= GL_COLOR_BUFFER_BIT;
        }
    }
    if (hasDepthStencilAttachment) {
        const kavo_depth_stencil_clear_value& value = depthStencilAttachment.clear_depth_stencil;
        // Depth and stencil have begin actions of their own, so one can be cleared while the other
        // is kept.
        if (depthStencilAttachment.begin_action == KAVO_ATTACHMENT_CLEAR) {
            glClearDepth(value.depth);
            glDepthMask(GL_TRUE);
            depthMaskOpened = true;
            mask |= GL_DEPTH_BUFFER_BIT;
        }
        if (depthStencilAttachment.stencil_begin_action == KAVO_ATTACHMENT_CLEAR) {
            glClearStencil(value.stencil);
            glStencilMask(~0u);
            stencilMaskOpened = true;
            mask |= GL_STENCIL_BUFFER_BIT;
        }
    }
    // With a mask of 0, as when only colours were cleared and through glClearBufferfv, this clears
    // nothing.
    glClear(mask);

    // The draws after the clears write through the masks of the pipeline active before them.
    const GLAppliedState& applied = glDevice.appliedState();
    // Without a valid applied state there are no values to put back, so the opened masks stay
    // open.
    if (!applied.valid)
        return;
    if (colourMaskOpened)
        glColorMask(applied.colorMask[0], applied.colorMask[1], applied.colorMask[2], applied.colorMask[3]);
    if (depthMaskOpened)
        glDepthMask(applied.depthMask);
    // The stencil mask has a second condition: its applied value must be known.
    if (stencilMaskOpened && applied.stencilParametersKnown)
        glStencilMask(applied.stencilWriteMask);
}

} // namespace KavoGL

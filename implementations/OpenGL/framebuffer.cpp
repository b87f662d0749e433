/*
 * Builds GL framebuffer objects in two stages and copies colour between them. Creation checks the
 * views, takes references to their textures and makes only the GL name, on the device's main
 * context. The attachments wait for the first bind, which runs attachViews once and clears
 * attachmentsChanged; later binds are a single GL call. The blit goes through the same bind, so a
 * framebuffer first used there gets its attachments then.
 */
#include "framebuffer.hpp"

#include "device.hpp"
#include "messages.hpp"
#include "texture_format_facts.hpp"
#include "texture_view.hpp"

#include <new>
#include <utility>

namespace KavoGL {

namespace {

// The draw-buffer list of a framebuffer: colour attachment i is draw buffer i.
constexpr uint32_t maxColorAttachments = 32;
// Serves both as the attachment point of view i and as the array given to glDrawBuffers, which
// reads the first colorCount entries: 3 views use attachments 0 to 2. Since create refuses more
// than 32 views, the index stays inside the table.
constexpr GLenum colorAttachmentPoints[maxColorAttachments] = {
    GL_COLOR_ATTACHMENT0,  GL_COLOR_ATTACHMENT1,  GL_COLOR_ATTACHMENT2,  GL_COLOR_ATTACHMENT3,
    GL_COLOR_ATTACHMENT4,  GL_COLOR_ATTACHMENT5,  GL_COLOR_ATTACHMENT6,  GL_COLOR_ATTACHMENT7,
    GL_COLOR_ATTACHMENT8,  GL_COLOR_ATTACHMENT9,  GL_COLOR_ATTACHMENT10, GL_COLOR_ATTACHMENT11,
    GL_COLOR_ATTACHMENT12, GL_COLOR_ATTACHMENT13, GL_COLOR_ATTACHMENT14, GL_COLOR_ATTACHMENT15,
    GL_COLOR_ATTACHMENT16, GL_COLOR_ATTACHMENT17, GL_COLOR_ATTACHMENT18, GL_COLOR_ATTACHMENT19,
    GL_COLOR_ATTACHMENT20, GL_COLOR_ATTACHMENT21, GL_COLOR_ATTACHMENT22, GL_COLOR_ATTACHMENT23,
    GL_COLOR_ATTACHMENT24, GL_COLOR_ATTACHMENT25, GL_COLOR_ATTACHMENT26, GL_COLOR_ATTACHMENT27,
    GL_COLOR_ATTACHMENT28, GL_COLOR_ATTACHMENT29, GL_COLOR_ATTACHMENT30, GL_COLOR_ATTACHMENT31,
};

} // namespace

const char* framebufferStatusName(GLenum status)
{
    switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
        return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
        return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case GL_FRAMEBUFFER_UNSUPPORTED:
        return "GL_FRAMEBUFFER_UNSUPPORTED";
    default:
        return "unknown;";
    }
}

kavo::ref<kavo::framebuffer> GLFramebuffer::create(const kavo::ref<kavo::device>& device, uint32_t width,
                                                   uint32_t height, uint32_t colorViewCount,
                                                   kavo_texture_view* const* colorViews,
                                                   const kavo::ref<kavo::texture_view>& depthStencilView)
{
    if (!device || (colorViewCount != 0 && !colorViews))
        return {};
    for (uint32_t i = 0; i < colorViewCount; ++i) {
        if (!colorViews[i])
            return {};
    }
    // Running out of memory ends in the same empty result as a refused argument. Any exit before
    // the GL name is made drops a framebuffer whose name is 0, so its destructor makes no GL call.
    try {
        kavo::ref<kavo::framebuffer> result = kavo::newObject<GLFramebuffer>(device, width, height);
        GLFramebuffer& framebuffer = *result.as<GLFramebuffer>();
        framebuffer.colorViews.reserve(colorViewCount);
        framebuffer.colorTextures.reserve(colorViewCount);
        for (uint32_t i = 0; i < colorViewCount; ++i) {
            kavo::ref<kavo::texture_view> view = kavo::ref<kavo::texture_view>::retainFrom(colorViews[i]);
            if (!view)
                return {};
            // The texture is taken before either vector grows, so colorViews and colorTextures
            // stay parallel: entry i of one belongs to entry i of the other.
            kavo::ref<kavo::texture> texture = view.as<GLAbstractTextureView>()->lockTexture();
            if (!texture)
                return {};
            framebuffer.colorViews.push_back(std::move(view));
            framebuffer.colorTextures.push_back(std::move(texture));
        }
        if (depthStencilView) {
            const GLAbstractTextureView& view = *depthStencilView.as<GLAbstractTextureView>();
            framebuffer.depthStencilTexture = view.lockTexture();
            if (!framebuffer.depthStencilTexture)
                return {};
            framebuffer.depthStencilView = depthStencilView;
            // Taken from the view's format; attachViews picks the attachment point by these two
            // flags.
            framebuffer.hasDepth = KavoCommon::hasDepthComponent(view.getDescription().format);
            framebuffer.hasStencil = KavoCommon::hasStencilComponent(view.getDescription().format);
        }

        GLDevice& glDevice = *device.as<GLDevice>();
        // Reading limits and making names both need a current context, so one job does both. The
        // call blocks, which lets the job use these locals by reference. If the job returns early
        // or does not run, the name stays 0, and the test below turns that into an empty result.
        glDevice.onMainContextBlocking([&] {
            // Views past what the context attaches or draws into would never reach the framebuffer.
            GLint maxAttachments = 0;
            glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &maxAttachments);
            GLint maxDrawBuffers = 0;
            glGetIntegerv(GL_MAX_DRAW_BUFFERS, &maxDrawBuffers);
            // The smallest of the three limits decides: with 8 attachments and 4 draw buffers, 4
            // views pass and 5 are refused.
            if (colorViewCount > maxColorAttachments || colorViewCount > static_cast<uint32_t>(maxAttachments) ||
                colorViewCount > static_cast<uint32_t>(maxDrawBuffers))
                return;
            glDevice.gl().glGenFramebuffers(1, &framebuffer.name);
        });
        if (framebuffer.name == 0)
            return {};
        return result;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

GLFramebuffer::GLFramebuffer(kavo::ref<kavo::device> owner, uint32_t framebufferWidth, uint32_t framebufferHeight)
    : device(std::move(owner)), width(framebufferWidth), height(framebufferHeight)
{
}

GLFramebuffer::~GLFramebuffer()
{
    if (name == 0)
        return;
    GLDevice& glDevice = *device.as<GLDevice>();
    // Blocks because the job reads name from this object, which must outlive it.
    glDevice.onMainContextBlocking([&] { glDevice.gl().glDeleteFramebuffers(1, &name); });
}

void GLFramebuffer::bind(GLenum target)
{
    const GLExtensionFunctions& gl = device.as<GLDevice>()->gl();
    // GL stores attachments and draw buffers in the framebuffer object itself, so once set they
    // come back with the name.
    if (!attachmentsChanged) {
        gl.glBindFramebuffer(target, name);
        return;
    }
    // Draw buffers are set on the framebuffer bound for drawing and read buffers on the one bound for
    // reading: the first bind sets up bound at both, then gives back the binding the target leaves alone.
    GLint previousDraw = 0;
    GLint previousRead = 0;
    // Must be read before the next bind, since GL_FRAMEBUFFER replaces both bindings.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, name);
    attachViews();
    // With 5 bound for drawing and 7 for reading, a first bind of framebuffer 9 at
    // GL_READ_FRAMEBUFFER ends with 5 and 9. For GL_FRAMEBUFFER neither branch runs and 9 stays at
    // both.
    if (target == GL_READ_FRAMEBUFFER)
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
    else if (target == GL_DRAW_FRAMEBUFFER)
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
}

void GLFramebuffer::attachViews()
{
    const GLDevice& glDevice = *device.as<GLDevice>();
    const uint32_t colorCount = static_cast<uint32_t>(colorViews.size());
    for (uint32_t i = 0; i < colorCount; ++i)
        colorViews[i].as<GLAbstractTextureView>()->attachToFramebuffer(GL_FRAMEBUFFER, colorAttachmentPoints[i]);
    if (depthStencilView) {
        GLenum point = 0;
        if (hasDepth && hasStencil)
            point = GL_DEPTH_STENCIL_ATTACHMENT;
        else if (hasDepth)
            point = GL_DEPTH_ATTACHMENT;
        else if (hasStencil)
            point = GL_STENCIL_ATTACHMENT;
        // A format with neither depth nor stencil leaves the point at 0, and the view is not
        // attached.
        if (point != 0)
            depthStencilView.as<GLAbstractTextureView>()->attachToFramebuffer(GL_FRAMEBUFFER, point);
    }

    // Draws and colour clears reach every colour attachment, draw buffer i being attachment i.
    if (colorCount == 0) {
        // A new framebuffer object draws to and reads from colour attachment 0 by default; with
        // nothing attached there, older GL rules count it as incomplete.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
    } else if (const PFNGLDRAWBUFFERSPROC drawBuffers = glDevice.gl().glDrawBuffers) {
        // By default only attachment 0 is drawn into, so outputs for later attachments would be
        // dropped without this list.
        drawBuffers(static_cast<GLsizei>(colorCount), colorAttachmentPoints);
    }

    const GLenum status = glDevice.gl().glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        printError("Warning: %s incomplete framebuffer color: %d hasDepth: %d hasStencil: %d\n",
                   framebufferStatusName(status), static_cast<int>(colorCount), hasDepth ? 1 : 0,
                   hasStencil ? 1 : 0);
    }
    // Cleared even when the status is incomplete, so the views are not attached again and the
    // warning is not repeated at every bind.
    attachmentsChanged = false;
}

void blitColour(GLFramebuffer& source, GLFramebuffer* destination, GLint sourceWidth, GLint sourceHeight,
                GLint destinationWidth, GLint destinationHeight)
{
    // Every piece of GL state the blit changes (the scissor test, the colour mask, both framebuffer
    // bindings) is put back exactly as it was, so that the device's record of the applied GL state
    // (GLDevice::appliedState), and whatever else the replay of command lists assumes, stays true.
    const GLExtensionFunctions& gl = source.device.as<GLDevice>()->gl();
    const GLboolean scissorTest = glIsEnabled(GL_SCISSOR_TEST);
    GLboolean colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
    GLint previousDraw = 0;
    GLint previousRead = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);

    // Both states apply to blits as well: a mask with alpha off, for example, would leave the
    // destination's old alpha in place.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Binding the destination next does not disturb this read binding, even on its first bind,
    // because bind gives back the one its target leaves alone.
    source.bind(GL_READ_FRAMEBUFFER);
    if (destination)
        destination->bind(GL_DRAW_FRAMEBUFFER);
    else
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Differing sizes scale the image: 200 by 100 into 100 by 50 halves it each way. GL refuses
    // differing sizes when either framebuffer is multisampled.
    gl.glBlitFramebuffer(0, 0, sourceWidth, sourceHeight, 0, 0, destinationWidth, destinationHeight,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);

    // Restored by GL name, so this also works when the previous binding was 0, the default
    // framebuffer.
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
    // The test is already off here, so only the enabled case needs a call.
    if (scissorTest)
        glEnable(GL_SCISSOR_TEST);
}

} // namespace KavoGL

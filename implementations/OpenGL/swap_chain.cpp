#include "swap_chain.hpp"

#include "framebuffer.hpp"
#include "messages.hpp"
#include "swap_chain_attachments.hpp"
#include "texture.hpp"

namespace KavoGL {

GLSwapChain::GLSwapChain(kavo::ref<kavo::device> owner, kavo::ref<kavo::command_queue> queue,
                         const kavo_swap_chain_settings& settings, std::vector<kavo::ref<kavo::framebuffer>> ring)
    : device(std::move(owner)), window(reinterpret_cast<KavoPlatform::WindowHandle>(settings.window)),
      width(settings.width), height(settings.height), framebuffers(std::move(ring)), commandQueue(std::move(queue))
{
}

GLSwapChain::~GLSwapChain()
{
    // The context may still be current on the window, which may be gone soon: give it back its own
    // hidden window.
    GLDevice* glDevice = device.as<GLDevice>();
    glDevice->onMainContextBlocking([glDevice] {
        if (glDevice->mainContext() && OpenGLContext::getCurrent() == glDevice->mainContext())
            glDevice->mainContext()->makeCurrent();
    });
}

kavo::ref<kavo::swap_chain> GLSwapChain::create(const kavo::ref<kavo::device>& device,
                                                const kavo::ref<kavo::command_queue>& commandQueue,
                                                const kavo_swap_chain_settings* settings)
{
    if (!settings || !settings->window || settings->buffer_count == 0)
        return {};

    // Views hold their textures weakly: the textures are kept here until the framebuffers hold them.
    kavo::ref<kavo::texture> depthStencil;
    kavo::ref<kavo::texture_view> depthStencilView;
    const kavo_texture_format depthFormat = settings->depth_stencil_format;
    const kavo_texture_usage_mask depthUsage = KavoCommon::swapChainDepthStencilUsage(depthFormat);
    if (depthUsage != 0) {
        const kavo_texture_description description = KavoCommon::swapChainAttachmentDescription(
            settings->width, settings->height, depthFormat, depthUsage, depthUsage);
        depthStencil = GLTexture::create(device, &description);
        if (!depthStencil) {
            printError("Failed to create swap chain depth stencil buffer buffer.\n");
            return {};
        }
        depthStencilView = KavoCommon::fullViewOf(depthStencil);
    }

    std::vector<kavo::ref<kavo::framebuffer>> ring(settings->buffer_count);
    const kavo_texture_description colorDescription =
        KavoCommon::swapChainAttachmentDescription(settings->width, settings->height, settings->colorbuffer_format,
                                                   KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT,
                                                   KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT);
    for (kavo::ref<kavo::framebuffer>& framebuffer : ring) {
        kavo::ref<kavo::texture> color = GLTexture::create(device, &colorDescription);
        if (!color) {
            printError("Failed to create swap chain color buffer.\n");
            return {};
        }
        kavo::ref<kavo::texture_view> colorView = KavoCommon::fullViewOf(color);
        kavo_texture_view* colorHandle = colorView.handle();
        framebuffer = GLFramebuffer::create(device, settings->width, settings->height, 1, &colorHandle, depthStencilView);
        if (!framebuffer) {
            printError("Failed to create swap chain framebuffer.\n");
            return {};
        }
    }

    kavo::ref<kavo::swap_chain> swapChain = kavo::newObject<GLSwapChain>(device, commandQueue, *settings, std::move(ring));
    device.as<GLDevice>()->setWindowPixelFormat(swapChain.as<GLSwapChain>()->window);
    return swapChain;
}

kavo_error_code GLSwapChain::swapBuffers()
{
    GLDevice* glDevice = device.as<GLDevice>();
    bool presented = false;
    GLFramebuffer* current = framebuffers[currentIndex].as<GLFramebuffer>();
    const bool ran = glDevice->onMainContextBlocking([&] {
        OpenGLContext* context = glDevice->mainContext();
        if (!context || !context->makeCurrentWithWindow(window))
            return;
        blitColour(*current, nullptr, static_cast<GLint>(width), static_cast<GLint>(height),
                   static_cast<GLint>(width), static_cast<GLint>(height));
        context->swapBuffersOfWindow(window);
        // Back on the hidden window: the context is never left current on a window that may go away.
        presented = context->makeCurrent();
    });
    currentIndex = (currentIndex + 1) % static_cast<uint32_t>(framebuffers.size());
    return ran && presented ? KAVO_SUCCESS : KAVO_FAILED;
}

kavo_framebuffer* GLSwapChain::getCurrentBackBuffer() { return framebuffers[currentIndex].newReference(); }
uint32_t GLSwapChain::getCurrentBackBufferIndex() { return currentIndex; }
uint32_t GLSwapChain::getFramebufferCount() { return static_cast<uint32_t>(framebuffers.size()); }
kavo_error_code GLSwapChain::setSwapChainOverlayPosition(int32_t, int32_t) { return KAVO_SUCCESS; }

} // namespace KavoGL

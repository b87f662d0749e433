// The swap chain: renders into a ring of off-screen framebuffers and copies the current one to the
// application's window at each present.
#pragma once

#include "device.hpp"

#include <vector>

namespace KavoGL {

class GLSwapChain : public kavo::swap_chain {
public:
    GLSwapChain(kavo::ref<kavo::device> owner, kavo::ref<kavo::command_queue> queue,
                const kavo_swap_chain_settings& settings, std::vector<kavo::ref<kavo::framebuffer>> ring);
    ~GLSwapChain() override;

    // Empty on failure (message printed): no window, no buffers, or a texture or framebuffer that
    // cannot be made.
    static kavo::ref<kavo::swap_chain> create(const kavo::ref<kavo::device>& device,
                                              const kavo::ref<kavo::command_queue>& commandQueue,
                                              const kavo_swap_chain_settings* settings);

    kavo_error_code swapBuffers() override;
    kavo_framebuffer* getCurrentBackBuffer() override;
    uint32_t getCurrentBackBufferIndex() override;
    uint32_t getFramebufferCount() override;
    kavo_error_code setSwapChainOverlayPosition(int32_t x, int32_t y) override;

    kavo::ref<kavo::device> device;
    KavoPlatform::WindowHandle window;
    uint32_t width;
    uint32_t height;
    uint32_t currentIndex = 0;
    std::vector<kavo::ref<kavo::framebuffer>> framebuffers;
    kavo::ref<kavo::command_queue> commandQueue;
};

} // namespace KavoGL

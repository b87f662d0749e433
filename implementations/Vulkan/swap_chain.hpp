// The Vulkan swap chain: a VkSwapchainKHR on a window surface (the application's window, or an overlay
// child window laid over part of it), each image wrapped as a texture with a framebuffer of its own, so
// that applications render into the current image through ordinary render passes.
//
// Synchronisation, per frame: the acquisition's semaphore is waited for by one batch (which clears the
// image the first time it comes up) that signals a fence of that semaphore's, so the semaphore is used
// again only once that batch has run; presentation waits for a semaphore of the image's own, signalled
// by an empty batch submitted after the frame's work. Every submission and presentation holds the
// queue's lock (KVkCommandQueue). The object itself is not synchronised.
#pragma once

#include "device_handle.hpp"
#include "kavo_interfaces.hpp"
#include "overlay_window.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace KavoVulkan {

// What a swap chain takes from its surface's answers; each is a plain function of them.

struct SurfaceFormatChoice {
    VkSurfaceFormatKHR surfaceFormat{};
    kavo_texture_format colorFormat = KAVO_TEXTURE_FORMAT_UNKNOWN; // how the images are seen as textures
};
// The listed entry whose format stores the requested one; else the first listed entry whose format is
// seen as an interface format, under that format. A list of only VK_FORMAT_UNDEFINED leaves the choice
// to the swap chain: the requested format, or B8G8R8A8_UNORM when it has no VkFormat. None when no
// entry can be used (an empty list among them).
std::optional<SurfaceFormatChoice> chooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats,
                                                       kavo_texture_format requested);
// The first MAILBOX or FIFO_RELAXED, else FIFO, else the first listed mode; the list must not be empty.
VkPresentModeKHR choosePresentMode(const std::vector<VkPresentModeKHR>& modes);
// The surface's current extent; where the surface leaves it free (width 0xFFFFFFFF), the requested
// size within the surface's range.
VkExtent2D chooseExtent(const VkSurfaceCapabilitiesKHR& capabilities, uint32_t width, uint32_t height);
// At least the surface's minimum and the requested count, at most the surface's maximum (0: none).
uint32_t chooseImageCount(const VkSurfaceCapabilitiesKHR& capabilities, uint32_t bufferCount);

// A surface made on the instance, destroyed with its owner; moves between the swap chains that use it.
class SurfaceHandle {
public:
    SurfaceHandle() = default;
    SurfaceHandle(VkInstance instance, VkSurfaceKHR surface) noexcept : instance_(instance), surface_(surface) {}
    ~SurfaceHandle() { reset(); }
    SurfaceHandle(const SurfaceHandle&) = delete;
    SurfaceHandle& operator=(const SurfaceHandle&) = delete;
    SurfaceHandle(SurfaceHandle&& other) noexcept;
    SurfaceHandle& operator=(SurfaceHandle&& other) noexcept;

    void reset() noexcept;
    VkSurfaceKHR get() const noexcept { return surface_; }
    explicit operator bool() const noexcept { return surface_ != VK_NULL_HANDLE; }

private:
    VkInstance instance_ = VK_NULL_HANDLE;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
};

class KVkSwapChain : public kavo::swap_chain {
public:
    // A swap chain with its first image acquired, or empty: for an empty queue or null settings, an
    // overlay that cannot be made, a window-system name other than none or "win32", a null window or a
    // surface that cannot be made ("Failed to create the swap chain surface\n"), a queue that cannot
    // present to it ("Surface presentation in different queue is not yet supported.\n"), a surface
    // without a usable format, any Vulkan failure, or a first acquisition that does not give an image.
    // Writes the images' size back into the settings. With an old swap chain in the settings, its
    // surface (and overlay) are taken over; when the creation fails they are given back.
    static kavo::ref<kavo::swap_chain> create(const kavo::ref<kavo::device>& device,
                                              const kavo::ref<kavo::command_queue>& commandQueue,
                                              kavo_swap_chain_settings* settings);

    explicit KVkSwapChain(kavo::ref<kavo::device> owner);
    // Waits for the queue, then releases the framebuffers (and the textures over the images), the
    // semaphores and fences, the swap chain, the surface when it still has it, and the overlay.
    ~KVkSwapChain() override;

    // Presents the current image and acquires the next: 0, KAVO_SWAP_CHAIN_SUBOPTIMAL (an image was
    // acquired and can be used), KAVO_SWAP_CHAIN_OUT_OF_DATE (from then on, without calling Vulkan: a
    // new swap chain with this one as the old one must replace it) or KAVO_FAILED. Without an acquired
    // image (after a failure) only the acquisition is tried again.
    kavo_error_code swapBuffers() override;
    kavo_framebuffer* getCurrentBackBuffer() override;
    uint32_t getCurrentBackBufferIndex() override;
    uint32_t getFramebufferCount() override;
    // Moves the overlay, when there is one; 0 in every case.
    kavo_error_code setSwapChainOverlayPosition(int32_t x, int32_t y) override;

    // Acquires the next image and orders the queue's later work after its availability; answers as
    // swapBuffers does.
    kavo_error_code getNextBackBufferIndex();

    kavo::ref<kavo::device> device;
    SurfaceHandle surface; // empty once a newer swap chain has taken it over
    kavo::ref<kavo::command_queue> graphicsQueue;
    kavo::ref<kavo::command_queue> presentationQueue;
    uint32_t width = 0;
    uint32_t height = 0;
    kavo_texture_format colorFormat = KAVO_TEXTURE_FORMAT_UNKNOWN;
    VkFormat surfaceFormat = VK_FORMAT_UNDEFINED;
    VkColorSpaceKHR colorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
    SwapchainHandle swapchain;
    std::vector<kavo::ref<kavo::framebuffer>> framebuffers; // one per image, in image order
    uint32_t imageCount = 0;
    uint32_t currentImage = 0;
    uint32_t nextSemaphore = 0;
    std::shared_ptr<KavoCommon::OverlaySwapChainWindow> overlay; // empty without an overlay

private:
    bool initialize(kavo_swap_chain_settings& settings, KVkSwapChain* old);
    bool createSynchronisation();
    bool recordFirstClears(const std::vector<VkImage>& images);
    bool wrapImages(const std::vector<VkImage>& images, const kavo::ref<kavo::texture_view>& depthStencilView);
    // Submits the batch that waits for acquisition semaphore k (with the image's first clear, if due).
    kavo_error_code submitAcquisitionBatch(uint32_t k);

    // Acquisition semaphore k with the fence of the batch that waited for it, while that is in flight.
    std::vector<SemaphoreHandle> acquisitionSemaphores;
    std::vector<FenceHandle> acquisitionFences;
    std::vector<bool> acquisitionFenceInFlight;
    // Per image: the semaphore its presentation waits for, and its first clear until that has run.
    std::vector<SemaphoreHandle> presentSemaphores;
    CommandPoolHandle commandPool;
    std::vector<VkCommandBuffer> firstClears;
    std::vector<bool> cleared;

    bool imageAcquired = false;
    // Set once Vulkan answered out of date; every later swapBuffers answers so without calling it.
    bool outOfDate = false;
    // Set once a newer swap chain was made from this one's VkSwapchainKHR, which then gives no images.
    bool retired = false;
};

} // namespace KavoVulkan

/*
 * Makes a Vulkan swap chain on a window surface and runs its cycle of acquiring and presenting
 * images. Creation makes or takes over a surface, picks format, size, present mode and image count
 * from what the surface reports, makes the VkSwapchainKHR, then prepares synchronisation, first
 * clears and framebuffers before acquiring the first image. After that swapBuffers presents the
 * current image and acquires the next. The flags imageAcquired, outOfDate and retired decide which
 * of these steps still run. An old swap chain lends its surface and overlay to its replacement.
 */
#include "swap_chain.hpp"

#include "command_queue.hpp"
#include "device.hpp"
#include "framebuffer.hpp"
#include "image_usage.hpp"
#include "implicit_command_lists.hpp"
#include "messages.hpp"
#include "swap_chain_attachments.hpp"
#include "texture.hpp"
#include "texture_formats.hpp"
#include "vulkan_surface/win32_surface.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

namespace KavoVulkan {

namespace {

// Bit 0 of the settings' flags: present through an overlay window.
constexpr uint32_t presentThroughOverlay = 1;
// One mip level and one array layer cover a whole swap-chain image, since the images are made with
// imageArrayLayers 1.
constexpr VkImageSubresourceRange colorRange{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
// Used both to describe the wrapped textures and to record the first clears, so that the two agree
// on what the images are used for.
constexpr kavo_texture_usage_mask imageUsageModes = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT | KAVO_TEXTURE_USAGE_PRESENT;

KVkDevice& vulkanDevice(const kavo::ref<kavo::device>& device) { return *device.as<KVkDevice>(); }
KVkCommandQueue& vulkanQueue(const kavo::ref<kavo::command_queue>& queue) { return *queue.as<KVkCommandQueue>(); }

// A surface on the window by window-system name: none or "win32" is this system's native window surface;
// every other name ("xlib", "xcb", "display" and the empty name among them) is not available.
SurfaceHandle createSurface(const KVkDevice& vk, const kavo_swap_chain_settings& settings,
                            const KavoCommon::OverlaySwapChainWindow* overlay)
{
    const char* name = settings.window_system_name;
    if (name && std::strcmp(name, "win32") != 0)
        return {};
    // With an overlay the surface goes on the overlay's own window, and settings.window is not
    // looked at here.
    void* window = overlay ? overlay->getWindowHandle() : settings.window;
    if (!window)
        return {};
    KavoPlatform::VkWin32SurfaceCreateInfoKHR info;
    info.hinstance = KavoPlatform::GetModuleHandleA(nullptr);
    info.hwnd = static_cast<KavoPlatform::WindowHandle>(reinterpret_cast<uintptr_t>(window));
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (KavoPlatform::vkCreateWin32SurfaceKHR(vk.vulkanInstance, &info, nullptr, &surface) != VK_SUCCESS || !surface)
        return {};
    return SurfaceHandle(vk.vulkanInstance, surface);
}

} // namespace

// --- Choices from the surface's answers -------------------------------------------------------------------

std::optional<SurfaceFormatChoice> chooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats,
                                                       kavo_texture_format requested)
{
    // VK_FORMAT_UNDEFINED here means that the requested format has no Vulkan counterpart. The
    // search for an exact match is then skipped.
    const VkFormat wanted = mapTextureFormat(requested);
    if (formats.size() == 1 && formats.front().format == VK_FORMAT_UNDEFINED) {
        if (wanted == VK_FORMAT_UNDEFINED)
            return SurfaceFormatChoice{{VK_FORMAT_B8G8R8A8_UNORM, formats.front().colorSpace},
                                       KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM};
        return SurfaceFormatChoice{{wanted, formats.front().colorSpace}, requested};
    }
    if (wanted != VK_FORMAT_UNDEFINED) {
        for (const VkSurfaceFormatKHR& entry : formats)
            if (entry.format == wanted)
                return SurfaceFormatChoice{entry, requested};
    }
    // A request the surface cannot meet still leads to a swap chain, in a substitute format. The
    // interface format returned with the entry may therefore differ from the requested one, and
    // the textures over the images must be described with the returned one.
    for (const VkSurfaceFormatKHR& entry : formats) {
        const kavo_texture_format seenAs = interfaceFormatOf(entry.format);
        if (seenAs != KAVO_TEXTURE_FORMAT_UNKNOWN)
            return SurfaceFormatChoice{entry, seenAs};
    }
    return std::nullopt;
}

VkPresentModeKHR choosePresentMode(const std::vector<VkPresentModeKHR>& modes)
{
    // The front entry stands when the list has no better mode, as with IMMEDIATE alone. Calling
    // front() relies on initialize having turned an empty list away.
    VkPresentModeKHR chosen = modes.front();
    for (VkPresentModeKHR mode : modes) {
        // List order decides between these two: FIFO, FIFO_RELAXED, MAILBOX gives FIFO_RELAXED. A
        // plain FIFO does not end the loop, because a preferred mode may still follow it.
        if (mode == VK_PRESENT_MODE_MAILBOX_KHR || mode == VK_PRESENT_MODE_FIFO_RELAXED_KHR)
            return mode;
        if (mode == VK_PRESENT_MODE_FIFO_KHR)
            chosen = mode;
    }
    return chosen;
}

VkExtent2D chooseExtent(const VkSurfaceCapabilitiesKHR& capabilities, uint32_t width, uint32_t height)
{
    // Testing the width is enough, as Vulkan sets width and height to this special value together.
    if (capabilities.currentExtent.width != std::numeric_limits<uint32_t>::max())
        return capabilities.currentExtent;
    // Each side is limited on its own: a request of 5000 by 300 in a range from 1 by 1 to 4096 by
    // 4096 gives 4096 by 300.
    return {std::clamp(width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
            std::clamp(height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height)};
}

uint32_t chooseImageCount(const VkSurfaceCapabilitiesKHR& capabilities, uint32_t bufferCount)
{
    // With a minimum of 2, a maximum of 3 and 4 buffers requested, this gives 4 and the next line
    // lowers it to 3. With a maximum of 0 it stays 4.
    const uint32_t count = std::max(capabilities.minImageCount, bufferCount);
    return capabilities.maxImageCount != 0 ? std::min(count, capabilities.maxImageCount) : count;
}

// --- SurfaceHandle ---------------------------------------------------------------------------------------

SurfaceHandle::SurfaceHandle(SurfaceHandle&& other) noexcept
    : instance_(other.instance_), surface_(std::exchange(other.surface_, VK_NULL_HANDLE))
{
}

// The surface held so far is destroyed before the new one is taken. Without the self-assignment
// test, reset would destroy the very surface that is to be kept.
SurfaceHandle& SurfaceHandle::operator=(SurfaceHandle&& other) noexcept
{
    if (this != &other) {
        reset();
        instance_ = other.instance_;
        surface_ = std::exchange(other.surface_, VK_NULL_HANDLE);
    }
    return *this;
}

// The member is emptied in the same step that passes its value to Vulkan, so a second reset, or
// the destructor of a moved-from handle, does nothing.
void SurfaceHandle::reset() noexcept
{
    if (surface_ != VK_NULL_HANDLE)
        vkDestroySurfaceKHR(instance_, std::exchange(surface_, VK_NULL_HANDLE), nullptr);
}

// --- KVkSwapChain ----------------------------------------------------------------------------------------

KVkSwapChain::KVkSwapChain(kavo::ref<kavo::device> owner) : device(std::move(owner)) {}

KVkSwapChain::~KVkSwapChain()
{
    // Work on the images, the fences' batches and the presentations' semaphore waits are done after this.
    if (graphicsQueue)
        vulkanQueue(graphicsQueue).waitIdle();
    // The order matters: the framebuffers use the swap chain's images, a VkSwapchainKHR must be
    // destroyed before its surface, and the surface lies on the overlay's window when there is
    // one. The device reference is a member and is dropped after this body, so the device is still
    // there for each release.
    framebuffers.clear();
    commandPool.reset();
    acquisitionSemaphores.clear();
    acquisitionFences.clear();
    presentSemaphores.clear();
    swapchain.reset();
    surface.reset();
    overlay.reset();
}

// Works in two halves: first a surface and perhaps an overlay are obtained, then they are handed
// to a new object whose initialize does the rest. A failure in the first half leaves an old swap
// chain as it was; after one in the second half, its surface and the overlay's place are put back.
kavo::ref<kavo::swap_chain> KVkSwapChain::create(const kavo::ref<kavo::device>& device,
                                                 const kavo::ref<kavo::command_queue>& commandQueue,
                                                 kavo_swap_chain_settings* settings)
{
    if (!device || !commandQueue || !settings)
        return {};
    const KVkDevice& vk = vulkanDevice(device);
    const bool wantsOverlay = (settings->flags & presentThroughOverlay) != 0;
    // The cast is not checked, so the handle must belong to a swap chain of this backend.
    KVkSwapChain* old = settings->old_swap_chain
        ? static_cast<KVkSwapChain*>(kavo::recordOf(settings->old_swap_chain)->implementation())
        : nullptr;

    SurfaceHandle surface;
    std::shared_ptr<KavoCommon::OverlaySwapChainWindow> overlay;
    // Where the old swap chain's overlay was, to put it back when this creation fails.
    std::optional<std::array<int32_t, 4>> oldOverlayRectangle;
    if (old) {
        // The surface lies on the overlay's window when the old one has an overlay, so the overlay comes
        // with it whether or not it is asked for; only a request moves it.
        surface = std::move(old->surface);
        overlay = old->overlay;
        // An old swap chain whose surface is already with a newer one has nothing to pass on, so
        // it cannot be replaced a second time while that one keeps it.
        if (!surface)
            return {};
        if (overlay && wantsOverlay) {
            oldOverlayRectangle = {overlay->x(), overlay->y(), overlay->width(), overlay->height()};
            overlay->setPositionAndSize(settings->x, settings->y, static_cast<int32_t>(settings->width),
                                        static_cast<int32_t>(settings->height));
        }
    } else {
        // The overlay has to exist before the surface, which is made on its window.
        if (wantsOverlay) {
            overlay = KavoCommon::OverlaySwapChainWindow::create(*settings);
            if (!overlay)
                return {};
        }
        surface = createSurface(vk, *settings, overlay.get());
        if (!surface) {
            printMessage("Failed to create the swap chain surface\n");
            return {};
        }
    }

    kavo::ref<kavo::swap_chain> result = kavo::newObject<KVkSwapChain>(device);
    KVkSwapChain& swapChain = *result.as<KVkSwapChain>();
    // Copied and not moved, because the pointer is needed again below to put the window back after
    // a failure. The old swap chain also keeps its share.
    swapChain.overlay = overlay;
    swapChain.surface = std::move(surface);
    // One queue does both the drawing and the presenting; initialize refuses a queue that cannot
    // present to this surface.
    swapChain.graphicsQueue = commandQueue;
    swapChain.presentationQueue = commandQueue;
    if (swapChain.initialize(*settings, old))
        return result;

    // The old swap chain gets back what this one took over (a new surface and overlay go with it).
    if (old) {
        // This must happen before the return, where the failed object is destroyed and would take
        // the surface with it. The old handle is empty at this point, so the assignment destroys
        // nothing.
        old->surface = std::move(swapChain.surface);
        if (oldOverlayRectangle) {
            const auto& [x, y, w, h] = *oldOverlayRectangle;
            overlay->setPositionAndSize(x, y, w, h);
        }
    }
    return {};
}

// Fills the object step by step and stops at the first failure. What has been made by then is held
// by members or local references, so no step needs clean-up code: create drops the object and its
// destructor releases the rest.
bool KVkSwapChain::initialize(kavo_swap_chain_settings& settings, KVkSwapChain* old)
{
    const KVkDevice& vk = vulkanDevice(device);
    const VkPhysicalDevice physicalDevice = vk.physicalDevice;
    if (!vulkanQueue(graphicsQueue).supportsPresentation(surface.get())) {
        printMessage("Surface presentation in different queue is not yet supported.\n");
        return false;
    }

    std::vector<VkSurfaceFormatKHR> formats;
    if (!enumerateInto(formats, [&](uint32_t* count, VkSurfaceFormatKHR* entries) {
            return vk.vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface.get(), count, entries);
        }))
        return false;
    const std::optional<SurfaceFormatChoice> format = chooseSurfaceFormat(formats, settings.colorbuffer_format);
    if (!format)
        return false;
    colorFormat = format->colorFormat;
    surfaceFormat = format->surfaceFormat.format;
    colorSpace = format->surfaceFormat.colorSpace;

    VkSurfaceCapabilitiesKHR capabilities{};
    std::vector<VkPresentModeKHR> modes;
    if (vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physicalDevice, surface.get(), &capabilities) != VK_SUCCESS ||
        !enumerateInto(modes,
                       [&](uint32_t* count, VkPresentModeKHR* entries) {
                           return vk.vkGetPhysicalDeviceSurfacePresentModesKHR(physicalDevice, surface.get(), count,
                                                                               entries);
                       }) ||
        modes.empty())
        return false;
    const VkExtent2D extent = chooseExtent(capabilities, settings.width, settings.height);
    // A minimised window reports a size of 0 by 0 on Windows, and Vulkan allows no swap chain of
    // that size. Stopping here comes before the old VkSwapchainKHR is retired, so creation can be
    // tried again later.
    if (extent.width == 0 || extent.height == 0)
        return false;
    width = extent.width;
    height = extent.height;
    // The caller sees the real size from here on, even when a later step fails. The depth-stencil
    // texture and the framebuffers use the same size as the images.
    settings.width = width;
    settings.height = height;
    presentMode = choosePresentMode(modes);
    const uint32_t requestedImages = chooseImageCount(capabilities, settings.buffer_count);
    // Vulkan accepts only a transform that the surface supports. Identity is preferred; where it
    // is not offered, the current transform is taken.
    const VkSurfaceTransformFlagBitsKHR preTransform =
        (capabilities.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
        ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
        : capabilities.currentTransform;

    // The depth-stencil texture comes before the VkSwapchainKHR: a failure up to here leaves an old swap
    // chain able to go on presenting, which making a new VkSwapchainKHR from it would end.
    kavo::ref<kavo::texture> depthStencil;
    kavo::ref<kavo::texture_view> depthStencilView;
    const kavo_texture_usage_mask depthUsage = KavoCommon::swapChainDepthStencilUsage(settings.depth_stencil_format);
    // With a usage of 0 no texture is made, and the framebuffers get an empty view. Otherwise this
    // single depth-stencil view is shared by the framebuffers of all images.
    if (depthUsage != 0) {
        const kavo_texture_description description = KavoCommon::swapChainAttachmentDescription(
            width, height, settings.depth_stencil_format, depthUsage, depthUsage);
        depthStencil = KVkTexture::create(device, &description);
        if (!depthStencil)
            return false;
        depthStencilView = KavoCommon::fullViewOf(depthStencil);
        if (!depthStencilView)
            return false;
    }

    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = surface.get();
    info.minImageCount = requestedImages;
    info.imageFormat = surfaceFormat;
    info.imageColorSpace = colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // The framebuffers need the colour attachment usage, and vkCmdClearColorImage in the first
    // clears needs the transfer destination usage.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = preTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = presentMode;
    info.clipped = VK_FALSE;
    // A retired VkSwapchainKHR (of a re-creation that failed later) can be no new one's old one.
    if (old && !old->retired)
        info.oldSwapchain = old->swapchain.get();
    VkSwapchainKHR created = VK_NULL_HANDLE;
    const VkResult createdResult = vk.vkCreateSwapchainKHR(vk.device, &info, nullptr, &created);
    // The old one is retired by the call, whether it succeeds or not.
    if (info.oldSwapchain)
        old->retired = true;
    if (createdResult != VK_SUCCESS)
        return false;
    // The handle takes ownership before the images are fetched, so a failure further down still
    // destroys the new VkSwapchainKHR.
    swapchain = SwapchainHandle(vk.device, created);

    // These images belong to the VkSwapchainKHR and go with it; they are not destroyed one by one.
    std::vector<VkImage> images;
    if (!enumerateInto(images,
                       [&](uint32_t* count, VkImage* entries) {
                           return vk.vkGetSwapchainImagesKHR(vk.device, swapchain.get(), count, entries);
                       }) ||
        images.empty())
        return false;
    // Vulkan may make more images than were asked for, say 3 for a request of 2. Semaphores,
    // fences, clears and framebuffers are therefore counted by what it returned, not by
    // requestedImages.
    imageCount = static_cast<uint32_t>(images.size());

    // All three come before the first acquisition, which already takes a semaphore and a fence and
    // submits a first clear. createSynchronisation relies on the imageCount set above.
    if (!createSynchronisation() || !recordFirstClears(images) || !wrapImages(images, depthStencilView))
        return false;
    const kavo_error_code first = getNextBackBufferIndex();
    // A suboptimal answer still comes with an image that can be drawn to, so creation succeeds.
    // Any other answer would leave the caller without a first image.
    return first == KAVO_SUCCESS || first == KAVO_SWAP_CHAIN_SUBOPTIMAL;
}

// Makes as many acquisition semaphores, fences and present semaphores as there are images. Each
// goes into its vector as soon as it exists, so a failure midway leaves the earlier ones to be
// released with the object.
bool KVkSwapChain::createSynchronisation()
{
    const VkDevice vkDevice = vulkanDevice(device).device;
    VkSemaphoreCreateInfo semaphoreInfo{};
    semaphoreInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    for (uint32_t i = 0; i < imageCount; ++i) {
        VkSemaphore acquisition = VK_NULL_HANDLE;
        if (vkCreateSemaphore(vkDevice, &semaphoreInfo, nullptr, &acquisition) != VK_SUCCESS)
            return false;
        acquisitionSemaphores.emplace_back(vkDevice, acquisition);
        VkSemaphore present = VK_NULL_HANDLE;
        if (vkCreateSemaphore(vkDevice, &semaphoreInfo, nullptr, &present) != VK_SUCCESS)
            return false;
        presentSemaphores.emplace_back(vkDevice, present);
        VkFence fence = VK_NULL_HANDLE;
        if (vkCreateFence(vkDevice, &fenceInfo, nullptr, &fence) != VK_SUCCESS)
            return false;
        acquisitionFences.emplace_back(vkDevice, fence);
    }
    // The fences start unsignalled, so a wait on one that was never submitted would not end. These
    // flags make getNextBackBufferIndex skip that wait the first time round.
    acquisitionFenceInFlight.assign(imageCount, false);
    nextSemaphore = 0;
    return true;
}

// Swap-chain images may be used only once acquired, so each one's clear to transparent black is recorded
// here and runs in the batch that waits for its first acquisition.
bool KVkSwapChain::recordFirstClears(const std::vector<VkImage>& images)
{
    const VkDevice vkDevice = vulkanDevice(device).device;
    VkCommandPool pool = VK_NULL_HANDLE;
    const bool made = createTransientCommandBuffers(vkDevice, vulkanQueue(graphicsQueue).queueFamilyIndex, pool, {});
    // Stored before the result is tested, so that the destructor deals with the pool even after a
    // failure.
    commandPool = CommandPoolHandle(vkDevice, pool);
    if (!made)
        return false;
    // The command buffers are allocated from commandPool and freed with it, which is why plain
    // handles are enough here.
    firstClears.assign(images.size(), VK_NULL_HANDLE);
    VkCommandBufferAllocateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    bufferInfo.commandPool = pool;
    bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    bufferInfo.commandBufferCount = static_cast<uint32_t>(images.size());
    if (vkAllocateCommandBuffers(vkDevice, &bufferInfo, firstClears.data()) != VK_SUCCESS)
        return false;
    const VkClearColorValue transparentBlack{};
    for (size_t i = 0; i < images.size(); ++i) {
        const VkCommandBuffer commandBuffer = firstClears[i];
        if (beginOneOffRecording(commandBuffer) != VK_SUCCESS)
            return false;
        // The image goes from usage 0 to copy destination for the clear, and after it to present,
        // the usage that wrapImages names for the textures.
        recordImageUsageChange(commandBuffer, images[i], colorRange, imageUsageModes, 0,
                               KAVO_TEXTURE_USAGE_COPY_DESTINATION);
        vkCmdClearColorImage(commandBuffer, images[i], usageModeToImageLayout(KAVO_TEXTURE_USAGE_COPY_DESTINATION),
                             &transparentBlack, 1, &colorRange);
        recordImageUsageChange(commandBuffer, images[i], colorRange, imageUsageModes,
                               KAVO_TEXTURE_USAGE_COPY_DESTINATION, KAVO_TEXTURE_USAGE_PRESENT);
        if (vkEndCommandBuffer(commandBuffer) != VK_SUCCESS)
            return false;
    }
    // One flag per image; submitAcquisitionBatch sets it once the clear has been submitted, so
    // each recorded clear is needed for one submission.
    cleared.assign(images.size(), false);
    return true;
}

// Keeps the order of the images, so framebuffers[i] draws into image i and the index Vulkan
// returns on acquisition can be used on the framebuffers directly.
bool KVkSwapChain::wrapImages(const std::vector<VkImage>& images, const kavo::ref<kavo::texture_view>& depthStencilView)
{
    const kavo_texture_description description = KavoCommon::swapChainAttachmentDescription(
        width, height, colorFormat, imageUsageModes, KAVO_TEXTURE_USAGE_PRESENT);
    for (VkImage image : images) {
        const kavo::ref<kavo::texture> texture =
            KVkTexture::createFromImage(device, description, image, VK_IMAGE_ASPECT_COLOR_BIT);
        if (!texture)
            return false;
        const kavo::ref<kavo::texture_view> view = KavoCommon::fullViewOf(texture);
        if (!view)
            return false;
        kavo_texture_view* colorView = view.handle();
        kavo::ref<kavo::framebuffer> framebuffer =
            KVkFramebuffer::create(device, width, height, 1, &colorView, depthStencilView);
        if (!framebuffer)
            return false;
        framebuffer.as<KVkFramebuffer>()->swapChainFramebuffer = 1;
        framebuffers.push_back(std::move(framebuffer));
    }
    return true;
}

kavo_error_code KVkSwapChain::getNextBackBufferIndex()
{
    // Vulkan gives no new images from a retired VkSwapchainKHR. Setting outOfDate as well makes
    // later swapBuffers calls stop at their first test.
    if (retired) {
        outOfDate = true;
        return KAVO_SWAP_CHAIN_OUT_OF_DATE;
    }
    const KVkDevice& vk = vulkanDevice(device);
    // Which image comes next is not known until the acquisition returns, so the semaphores are
    // taken in turn: with three of them 0, 1, 2, then 0 again. The number k may therefore differ
    // from the image index.
    const uint32_t k = nextSemaphore;
    nextSemaphore = (nextSemaphore + 1) % static_cast<uint32_t>(acquisitionSemaphores.size());
    // The semaphore is free again once the batch that waited for it has run.
    if (acquisitionFenceInFlight[k]) {
        const VkFence fence = acquisitionFences[k].get();
        if (vkWaitForFences(vk.device, 1, &fence, VK_TRUE, std::numeric_limits<uint64_t>::max()) != VK_SUCCESS ||
            vkResetFences(vk.device, 1, &fence) != VK_SUCCESS)
            return KAVO_FAILED;
        // Cleared only after both the wait and the reset succeeded, since a submission needs an
        // unsignalled fence. After a failure the flag stays set, and the fence is waited for again
        // when its turn comes.
        acquisitionFenceInFlight[k] = false;
    }

    uint32_t index = 0;
    // When the platform hook reports out of date, that answer takes the place of the Vulkan call,
    // and the semaphore is left unused.
    const VkResult acquired = KavoPlatform::nextAcquisitionOutOfDate()
        ? VK_ERROR_OUT_OF_DATE_KHR
        : vk.vkAcquireNextImageKHR(vk.device, swapchain.get(), std::numeric_limits<uint64_t>::max(),
                                   acquisitionSemaphores[k].get(), VK_NULL_HANDLE, &index);
    if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
        outOfDate = true;
        return KAVO_SWAP_CHAIN_OUT_OF_DATE;
    }
    // VK_SUBOPTIMAL_KHR is a success code: an image was acquired and its semaphore will be
    // signalled, so the batch below must wait for it just as after VK_SUCCESS.
    if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR)
        return KAVO_FAILED;
    // Written only after a successful acquisition, so after a failed one currentImage still names
    // a valid framebuffer.
    currentImage = index;
    imageAcquired = true;
    const kavo_error_code waited = submitAcquisitionBatch(k);
    if (waited != KAVO_SUCCESS)
        return waited;
    // Suboptimal is reported last, with the batch already submitted, so the caller can draw first
    // and replace the swap chain later.
    return acquired == VK_SUBOPTIMAL_KHR ? KAVO_SWAP_CHAIN_SUBOPTIMAL : KAVO_SUCCESS;
}

kavo_error_code KVkSwapChain::submitAcquisitionBatch(uint32_t k)
{
    // Later work on the queue waits until the image is available: the semaphore wait covers every
    // command submitted after it, at the stages given.
    const VkSemaphore semaphore = acquisitionSemaphores[k].get();
    const VkPipelineStageFlags waitStages = VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &semaphore;
    submit.pWaitDstStageMask = &waitStages;
    // When no clear is due the batch carries no command buffers and serves for its semaphore wait
    // and its fence alone.
    const bool clearing = !cleared[currentImage];
    if (clearing) {
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &firstClears[currentImage];
    }
    if (vulkanQueue(graphicsQueue).submit(1, &submit, acquisitionFences[k].get()) != VK_SUCCESS)
        return KAVO_FAILED;
    // The flags change only after a successful submission. Marking the fence earlier could lead to
    // an endless wait for a batch that was never queued, and marking the image earlier would lose
    // its clear.
    acquisitionFenceInFlight[k] = true;
    if (clearing)
        cleared[currentImage] = true;
    return KAVO_SUCCESS;
}

kavo_error_code KVkSwapChain::swapBuffers()
{
    if (outOfDate)
        return KAVO_SWAP_CHAIN_OUT_OF_DATE;
    if (imageAcquired) {
        if (KavoPlatform::nextPresentationOutOfDate()) {
            outOfDate = true;
            return KAVO_SWAP_CHAIN_OUT_OF_DATE;
        }
        // Queue order does not order a presentation after the work before it: a semaphore signalled
        // after that work does.
        const VkSemaphore rendered = presentSemaphores[currentImage].get();
        VkSubmitInfo signal{};
        signal.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        signal.signalSemaphoreCount = 1;
        // The semaphore belongs to the image and not to the frame: by the time the image is
        // acquired again, its last presentation has waited for this semaphore, so it can be
        // signalled anew. That is also why the submission below needs no fence.
        signal.pSignalSemaphores = &rendered;
        KVkCommandQueue& queue = vulkanQueue(presentationQueue);
        if (queue.submit(1, &signal, VK_NULL_HANDLE) != VK_SUCCESS)
            return KAVO_FAILED;

        const VkSwapchainKHR presented = swapchain.get();
        VkPresentInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        info.waitSemaphoreCount = 1;
        info.pWaitSemaphores = &rendered;
        info.swapchainCount = 1;
        info.pSwapchains = &presented;
        info.pImageIndices = &currentImage;
        const VkResult result = queue.present(vulkanDevice(device).vkQueuePresentKHR, &info);
        // Only a presentation that could not be queued at all leaves the image acquired.
        imageAcquired = result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY;
        // An out-of-date presentation has still used the semaphore and let go of the image, which
        // is why imageAcquired is settled before this test.
        if (result == VK_ERROR_OUT_OF_DATE_KHR) {
            outOfDate = true;
            return KAVO_SWAP_CHAIN_OUT_OF_DATE;
        }
        // A suboptimal presentation is not reported by itself; the acquisition that follows gives
        // its own answer.
        if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR)
            return KAVO_FAILED;
    }
    // The caller gets the acquisition's result, so KAVO_SWAP_CHAIN_OUT_OF_DATE can come back
    // although the frame before it was presented.
    return getNextBackBufferIndex();
}

// The caller receives a reference of its own and has to release it. Since currentImage changes
// with each successful acquisition, the framebuffer should be asked for again after swapBuffers.
kavo_framebuffer* KVkSwapChain::getCurrentBackBuffer() { return framebuffers[currentImage].newReference(); }
uint32_t KVkSwapChain::getCurrentBackBufferIndex() { return currentImage; }
uint32_t KVkSwapChain::getFramebufferCount() { return static_cast<uint32_t>(framebuffers.size()); }

// A replacement shares the overlay object with the swap chain it came from, so a call on either
// one moves the same window.
kavo_error_code KVkSwapChain::setSwapChainOverlayPosition(int32_t x, int32_t y)
{
    if (overlay)
        overlay->setPosition(x, y);
    return KAVO_SUCCESS;
}

} // namespace KavoVulkan

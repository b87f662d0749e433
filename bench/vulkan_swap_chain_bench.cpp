// What a frame through the Vulkan swap chain costs over the raw Vulkan frame it stands for: on a 256x256
// window, acquire an image, clear it in one render pass and present it. The baseline does the same on
// the same device and queue with a VkSwapchainKHR of its own (the same format, present mode and image
// count): one command buffer per frame in flight, submitted waiting for the acquisition and signalling
// the presentation, with a fence before its reuse. The library's frame is a command list per frame in
// flight behind a fence, kavoBeginRenderPass and kavoEndRenderPass on the current back buffer,
// kavoAddCommandList and kavoSwapBuffers. Needs an X server (xvfb-run -a).
#include "allocator_settings.hpp"
#include "command_queue.hpp"
#include "device.hpp"
#include "ratio_reporter.hpp"
#include "swap_chain.hpp"
#include "vulkan_bench_device.hpp"
#include "vulkan_surface/win32_surface.hpp"
#include "window/application_window.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t side = 256;
// Sizes the frame arrays of both classes and wraps their next_ counters, so both sides let the CPU
// run equally far ahead of the GPU.
constexpr uint32_t framesInFlight = 2;
const VkClearColorValue clearColour{{0.25f, 0.5f, 0.75f, 1.0f}};

using KavoBench::benchDevice;
using KavoBench::vk;

void* windowHandle(const KavoPlatform::ApplicationWindow& window)
{
    // The window id is an integer, not an address. It is widened first and only carried in the
    // pointer type that the library's settings take; it must not be dereferenced.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(window.id()));
}

// The baseline's swap chain, render pass, framebuffers and per-frame objects.
class raw_frames {
public:
    // Builds everything in order of dependence: surface, swap chain, render pass, per-image
    // objects, per-frame objects. A return at the surface or swap chain step leaves ready_ false
    // and the later handles null, a state the destructor can handle.
    explicit raw_frames(const KavoPlatform::ApplicationWindow& window)
        : device_(vk()), queue_(*device_.graphicsCommandQueues.front().as<KavoVulkan::KVkCommandQueue>())
    {
        KavoPlatform::VkWin32SurfaceCreateInfoKHR surfaceInfo;
        surfaceInfo.hwnd = window.id();
        if (KavoPlatform::vkCreateWin32SurfaceKHR(device_.vulkanInstance, &surfaceInfo, nullptr, &surface_) !=
            VK_SUCCESS)
            return;
        VkBool32 supported = VK_FALSE;
        device_.vkGetPhysicalDeviceSurfaceSupportKHR(device_.physicalDevice, queue_.queueFamilyIndex, surface_,
                                                     &supported);
        VkSurfaceCapabilitiesKHR capabilities{};
        device_.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device_.physicalDevice, surface_, &capabilities);
        VkSwapchainCreateInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
        info.surface = surface_;
        // A surface minimum of 2 gives 3 images and a minimum of 4 gives 4. Three is also what
        // kavo_frames asks for.
        info.minImageCount = std::max(capabilities.minImageCount, 3u);
        info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
        info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        info.imageExtent = capabilities.currentExtent;
        info.imageArrayLayers = 1;
        info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
        info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
        // Mailbox replaces a waiting image with the newer one instead of queueing behind it, so
        // frame times are not tied to the display's refresh.
        info.presentMode = VK_PRESENT_MODE_MAILBOX_KHR;
        // The support test comes first, so on a queue that cannot present to this surface no swap
        // chain is created and swapchain_ stays null.
        if (!supported || device_.vkCreateSwapchainKHR(device_.device, &info, nullptr, &swapchain_) != VK_SUCCESS)
            return;
        uint32_t count = 0;
        // The first call only asks for the count. The driver may create more images than
        // minImageCount, so the arrays below follow this number and not the one requested.
        device_.vkGetSwapchainImagesKHR(device_.device, swapchain_, &count, nullptr);
        images_.resize(count);
        device_.vkGetSwapchainImagesKHR(device_.device, swapchain_, &count, images_.data());

        // The pass clears the image from whatever it held and leaves it ready to present.
        VkAttachmentDescription attachment{};
        attachment.format = info.imageFormat;
        attachment.samples = VK_SAMPLE_COUNT_1_BIT;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Undefined is accepted whatever layout the image is in, including on its first use. It
        // lets the old contents be dropped, which costs nothing here because the pass clears.
        attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        attachment.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription subpass{};
        subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        subpass.colorAttachmentCount = 1;
        subpass.pColorAttachments = &reference;
        // The layout change at the pass's start waits for the acquisition's semaphore.
        VkSubpassDependency dependency{};
        dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
        dependency.dstSubpass = 0;
        // This stage has to match waitStage in present(). The implicit dependency would start at
        // the top of the pipe, and the layout change could then run before the image is acquired.
        // srcAccessMask stays zero, as no earlier write needs to be made available.
        dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        VkRenderPassCreateInfo passInfo{};
        passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        passInfo.attachmentCount = 1;
        passInfo.pAttachments = &attachment;
        passInfo.subpassCount = 1;
        passInfo.pSubpasses = &subpass;
        passInfo.dependencyCount = 1;
        passInfo.pDependencies = &dependency;
        vkCreateRenderPass(device_.device, &passInfo, nullptr, &renderPass_);
        // Each image gets one view, one framebuffer and one semaphore, pushed in the same order.
        // The acquired image index therefore selects from all three vectors, and the destructor
        // walks them with a single counter.
        for (VkImage image : images_) {
            VkImageViewCreateInfo viewInfo{};
            viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
            viewInfo.image = image;
            viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
            viewInfo.format = info.imageFormat;
            viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            VkImageView view = VK_NULL_HANDLE;
            vkCreateImageView(device_.device, &viewInfo, nullptr, &view);
            views_.push_back(view);
            VkFramebufferCreateInfo framebufferInfo{};
            framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
            framebufferInfo.renderPass = renderPass_;
            framebufferInfo.attachmentCount = 1;
            framebufferInfo.pAttachments = &view;
            framebufferInfo.width = info.imageExtent.width;
            framebufferInfo.height = info.imageExtent.height;
            framebufferInfo.layers = 1;
            VkFramebuffer framebuffer = VK_NULL_HANDLE;
            vkCreateFramebuffer(device_.device, &framebufferInfo, nullptr, &framebuffer);
            framebuffers_.push_back(framebuffer);
            // These semaphores go by image and not by frame, because a frame's fence says nothing
            // about when presentation has finished waiting. Once an image is acquired again, its
            // previous present has consumed its semaphore.
            presentSemaphores_.push_back(semaphore());
        }
        extent_ = info.imageExtent;

        VkCommandPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // Lets one command buffer be reset by itself while the other frame's buffer from the same
        // pool may still be executing.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = queue_.queueFamilyIndex;
        vkCreateCommandPool(device_.device, &poolInfo, nullptr, &pool_);
        for (frame& f : frames_) {
            VkCommandBufferAllocateInfo allocateInfo{};
            allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
            allocateInfo.commandPool = pool_;
            allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            allocateInfo.commandBufferCount = 1;
            vkAllocateCommandBuffers(device_.device, &allocateInfo, &f.commands);
            VkFenceCreateInfo fenceInfo{};
            fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
            // Starts signalled, because present() waits on the fence before its first submission;
            // an unsignalled one would block that wait forever.
            fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
            vkCreateFence(device_.device, &fenceInfo, nullptr, &f.fence);
            // This semaphore goes by frame, since the image index is not known until the
            // acquisition that signals it has returned.
            f.acquired = semaphore();
        }
        ready_ = true;
    }

    ~raw_frames()
    {
        // The last frames may still be executing, and nothing they use may be destroyed before
        // they finish. After that, the destroy calls on null handles do nothing, which covers a
        // constructor that returned early.
        queue_.waitIdle();
        for (frame& f : frames_) {
            vkDestroyFence(device_.device, f.fence, nullptr);
            vkDestroySemaphore(device_.device, f.acquired, nullptr);
        }
        // Destroying the pool frees the frames' command buffers with it, so they are not freed one
        // by one.
        vkDestroyCommandPool(device_.device, pool_, nullptr);
        for (size_t i = 0; i < framebuffers_.size(); ++i) {
            vkDestroyFramebuffer(device_.device, framebuffers_[i], nullptr);
            vkDestroyImageView(device_.device, views_[i], nullptr);
            vkDestroySemaphore(device_.device, presentSemaphores_[i], nullptr);
        }
        vkDestroyRenderPass(device_.device, renderPass_, nullptr);
        // The swap chain must go before the surface it was created for. It also owns the images,
        // so images_ needs no destroy calls.
        if (swapchain_)
            device_.vkDestroySwapchainKHR(device_.device, swapchain_, nullptr);
        if (surface_)
            vkDestroySurfaceKHR(device_.vulkanInstance, surface_, nullptr);
    }

    // A copy would destroy the same Vulkan handles a second time.
    raw_frames(const raw_frames&) = delete;
    raw_frames& operator=(const raw_frames&) = delete;

    bool ready() const { return ready_; }

    // Takes the frame slots in turn, 0, 1, 0 and so on, and returns true only if acquire, submit
    // and present all give VK_SUCCESS; a suboptimal swap chain counts as failure too. Do not call
    // it again after false: the slot's fence may be left reset with no submission to signal it.
    // runFrames stops at the first false.
    bool present()
    {
        frame& f = frames_[next_];
        next_ = (next_ + 1) % framesInFlight;
        constexpr uint64_t forever = std::numeric_limits<uint64_t>::max();
        // Once the slot's previous submission is done, its command buffer and its acquisition
        // semaphore are free for reuse.
        vkWaitForFences(device_.device, 1, &f.fence, VK_TRUE, forever);
        // A fence must be unsignalled when it is handed to a submission, so the reset belongs
        // between the wait and the submit.
        vkResetFences(device_.device, 1, &f.fence);
        uint32_t index = 0;
        // The index need not follow the slot number: slot 0 may get image 2. From here on,
        // per-image objects go by index and per-frame objects by f.
        if (device_.vkAcquireNextImageKHR(device_.device, swapchain_, forever, f.acquired, VK_NULL_HANDLE, &index) !=
            VK_SUCCESS)
            return false;

        vkResetCommandBuffer(f.commands, 0);
        VkCommandBufferBeginInfo beginInfo{};
        beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(f.commands, &beginInfo);
        VkClearValue clear{};
        clear.color = clearColour;
        VkRenderPassBeginInfo passBegin{};
        passBegin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        passBegin.renderPass = renderPass_;
        passBegin.framebuffer = framebuffers_[index];
        passBegin.renderArea = {{0, 0}, extent_};
        passBegin.clearValueCount = 1;
        passBegin.pClearValues = &clear;
        // Nothing is drawn. The load operation does the clear, so beginning and ending the pass is
        // all the GPU work of the frame.
        vkCmdBeginRenderPass(f.commands, &passBegin, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdEndRenderPass(f.commands);
        vkEndCommandBuffer(f.commands);

        const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.waitSemaphoreCount = 1;
        submit.pWaitSemaphores = &f.acquired;
        submit.pWaitDstStageMask = &waitStage;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &f.commands;
        submit.signalSemaphoreCount = 1;
        // Chosen by image index, and the present below waits on the same semaphore, so the image
        // is shown only after its clear has finished.
        submit.pSignalSemaphores = &presentSemaphores_[index];
        if (queue_.submit(1, &submit, f.fence) != VK_SUCCESS)
            return false;
        VkPresentInfoKHR presentInfo{};
        presentInfo.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        presentInfo.waitSemaphoreCount = 1;
        presentInfo.pWaitSemaphores = &presentSemaphores_[index];
        presentInfo.swapchainCount = 1;
        presentInfo.pSwapchains = &swapchain_;
        presentInfo.pImageIndices = &index;
        // The present entry point is an extension function held by the device, which is why it is
        // passed along to the queue wrapper.
        return queue_.present(device_.vkQueuePresentKHR, &presentInfo) == VK_SUCCESS;
    }

private:
    struct frame {
        VkCommandBuffer commands = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
        VkSemaphore acquired = VK_NULL_HANDLE;
    };

    // Returns a new binary semaphore that the caller must store, since the destructor destroys
    // only those in frames_ and presentSemaphores_.
    VkSemaphore semaphore() const
    {
        VkSemaphoreCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        VkSemaphore made = VK_NULL_HANDLE;
        vkCreateSemaphore(device_.device, &info, nullptr, &made);
        return made;
    }

    // Borrowed, not owned, so the device and the queue must outlive this object. device_ has to be
    // declared before queue_, because members are initialised in that order and queue_ is looked
    // up through device_.
    KavoVulkan::KVkDevice& device_;
    KavoVulkan::KVkCommandQueue& queue_;
    bool ready_ = false;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    VkExtent2D extent_{};
    std::vector<VkImage> images_;
    std::vector<VkImageView> views_;
    std::vector<VkFramebuffer> framebuffers_;
    std::vector<VkSemaphore> presentSemaphores_;
    VkRenderPass renderPass_ = VK_NULL_HANDLE;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    frame frames_[framesInFlight];
    uint32_t next_ = 0;
};

// The library's frames: a swap chain, a clearing render pass, and a command list with a fence for each
// frame in flight.
class kavo_frames {
public:
    // Mirrors the baseline's settings: same format, three buffers, one clearing attachment. ready_
    // is set only after every object exists, so present() may rely on them all once ready() is
    // true.
    explicit kavo_frames(const KavoPlatform::ApplicationWindow& window)
        : queue_(kavo::adoptHandle<kavo::command_queue>(kavoGetDefaultCommandQueue(benchDevice())))
    {
        kavo_swap_chain_settings settings{};
        settings.window = windowHandle(window);
        settings.colorbuffer_format = KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM;
        settings.width = side;
        settings.height = side;
        settings.buffer_count = 3;
        swapChain_ =
            kavo::adoptHandle<kavo::swap_chain>(kavoCreateSwapChain(benchDevice(), queue_.handle(), &settings));
        kavo_renderpass_color_attachment_description colour{};
        colour.format = KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM;
        colour.sample_count = 1;
        colour.begin_action = KAVO_ATTACHMENT_CLEAR;
        // Reads the same constant as the baseline, through the float member of Vulkan's colour
        // union.
        colour.clear_color = {clearColour.float32[0], clearColour.float32[1], clearColour.float32[2],
                              clearColour.float32[3]};
        kavo_renderpass_description description{};
        description.color_attachment_count = 1;
        description.color_attachments = &colour;
        renderPass_ = kavo::adoptHandle<kavo::renderpass>(kavoCreateRenderPass(benchDevice(), &description));
        // One allocator serves the lists of both frames, and present() passes it in again when it
        // resets a list.
        allocator_ = kavo::adoptHandle<kavo::command_allocator>(
            kavoCreateCommandAllocator(benchDevice(), KAVO_COMMAND_LIST_TYPE_DIRECT, queue_.handle()));
        if (!swapChain_ || !renderPass_ || !allocator_)
            return;
        for (frame& f : frames_) {
            f.list = kavo::adoptHandle<kavo::command_list>(
                kavoCreateCommandList(benchDevice(), KAVO_COMMAND_LIST_TYPE_DIRECT, allocator_.handle(), nullptr));
            f.fence = kavo::adoptHandle<kavo::fence>(kavoCreateFence(benchDevice()));
            if (!f.list || !f.fence)
                return;
        }
        ready_ = true;
    }

    ~kavo_frames()
    {
        // Runs before the members are released, so the queue has finished with the lists and the
        // back buffers when their refs go.
        if (queue_)
            kavoFinishQueueExecution(queue_.handle());
    }

    kavo_frames(const kavo_frames&) = delete;
    kavo_frames& operator=(const kavo_frames&) = delete;

    bool ready() const { return ready_; }

    bool present()
    {
        frame& f = frames_[next_];
        next_ = (next_ + 1) % framesInFlight;
        // Waits only if this slot's last round got as far as queueing a signal. On first use
        // signalled is false, and waiting on a fence nobody will signal is avoided.
        if (f.signalled && kavoWaitOnClient(f.fence.handle()) != KAVO_SUCCESS)
            return false;
        kavo_framebuffer* backBuffer = kavoGetCurrentBackBuffer(swapChain_.handle());
        kavo_command_list* list = f.list.handle();
        // A list records from its creation on; later frames reset it first.
        const bool reset = !f.used || kavoResetCommandList(list, allocator_.handle(), nullptr) == KAVO_SUCCESS;
        f.used = true;
        // The chain stops at the first failing call but does not leave the function, so the back
        // buffer reference taken above is released on every path from there.
        const bool recorded = reset && kavoBeginRenderPass(list, renderPass_.handle(), backBuffer, 0) == KAVO_SUCCESS &&
            kavoEndRenderPass(list) == KAVO_SUCCESS && kavoCloseCommandList(list) == KAVO_SUCCESS;
        kavoReleaseFramebuffer(backBuffer);
        // The signal is queued after the list, so the fence marks the end of this frame's work. If
        // either call fails signalled becomes false, and the buffers are not swapped.
        f.signalled = recorded && kavoAddCommandList(queue_.handle(), list) == KAVO_SUCCESS &&
            kavoSignalFence(queue_.handle(), f.fence.handle()) == KAVO_SUCCESS;
        return f.signalled && kavoSwapBuffers(swapChain_.handle()) == KAVO_SUCCESS;
    }

private:
    // used tells whether the list has been through a round and needs a reset; signalled tells
    // whether its fence has a signal to wait for. They differ after a round that failed.
    struct frame {
        kavo::ref<kavo::command_list> list;
        kavo::ref<kavo::fence> fence;
        bool used = false;
        bool signalled = false;
    };

    // Members are released from the bottom up: the frames' lists and fences first, then the
    // allocator, render pass and swap chain, and the queue last.
    kavo::ref<kavo::command_queue> queue_;
    kavo::ref<kavo::swap_chain> swapChain_;
    kavo::ref<kavo::renderpass> renderPass_;
    kavo::ref<kavo::command_allocator> allocator_;
    frame frames_[framesInFlight];
    uint32_t next_ = 0;
    bool ready_ = false;
};

// Works for a type that is constructed from a window and has ready() and present(). Both
// benchmarks share this loop, so its own cost is the same on either side of the ratio.
template <typename Frames> void runFrames(benchmark::State& state)
{
    const std::unique_ptr<KavoPlatform::ApplicationWindow> window = KavoPlatform::ApplicationWindow::create(side, side);
    if (!window) {
        state.SkipWithError("no X server");
        return;
    }
    // Declared after the window, so it is destroyed first and its surface never outlives the
    // window.
    Frames frames(*window);
    // A few frames first, so that every image and every frame in flight has been through once.
    bool presenting = frames.ready();
    // 16 rounds over two slots use each slot eight times, which keeps first-use work out of the
    // timing. If ready() is false the loop is not entered and the error below is reported.
    for (int i = 0; presenting && i < 16; ++i)
        presenting = frames.present();
    if (!presenting) {
        state.SkipWithError("the frames cannot be presented");
        return;
    }
    for (auto _ : state) {
        if (!frames.present()) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop.
            state.SkipWithError("a frame failed");
            break;
        }
    }
}

void BaselineRawVulkanFrame(benchmark::State& state) { runFrames<raw_frames>(state); }
// Much of a frame can be spent blocked on a fence or an acquisition, which CPU time would not
// show; real time does.
BENCHMARK(BaselineRawVulkanFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void SwapChainFrame(benchmark::State& state) { runFrames<kavo_frames>(state); }
BENCHMARK(SwapChainFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    KavoBench::keepFreedMemory();
    // No setup or cleanup callbacks are passed, since the window and the frames live and die
    // inside each benchmark function.
    return KavoBench::runOnBenchDevice(
        argc, argv,
        {{"SwapChainFrame/real_time", "BaselineRawVulkanFrame/real_time",
          "us: a 256x256 frame of acquire, one clear pass and present relative to raw Vulkan"}});
}

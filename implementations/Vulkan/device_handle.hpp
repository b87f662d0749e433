// Sole ownership of one Vulkan object made from a logical device: destroyed with the owner, or handed
// over with release(). Moves, never copies.
#pragma once

#include <vulkan/vulkan.h>

#include <utility>

namespace KavoVulkan {

// Destroy is a template argument, so an owner stores just the device and the handle. It also keeps
// the aliases below distinct types on 32-bit targets, where Vulkan's non-dispatchable handles are
// all plain 64-bit integers.
template <typename Handle, void(VKAPI_PTR* Destroy)(VkDevice, Handle, const VkAllocationCallbacks*)>
class DeviceHandle {
public:
    DeviceHandle() = default;
    // Takes over the handle; a null one gives an empty owner that destroys nothing.
    DeviceHandle(VkDevice device, Handle handle) noexcept : device_(device), handle_(handle) {}
    ~DeviceHandle() { reset(); }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    // The source keeps its device but is left with a null handle, so its destructor does nothing.
    DeviceHandle(DeviceHandle&& other) noexcept
        : device_(other.device_), handle_(std::exchange(other.handle_, VK_NULL_HANDLE))
    {
    }
    DeviceHandle& operator=(DeviceHandle&& other) noexcept
    {
        // On self-assignment reset() would destroy the very object being kept.
        if (this != &other) {
            // Must run before device_ is overwritten, because the old object has to be destroyed
            // with its own device.
            reset();
            device_ = other.device_;
            handle_ = std::exchange(other.handle_, VK_NULL_HANDLE);
        }
        return *this;
    }

    // The handle is nulled as it is passed on, so a second call does nothing. The null allocator
    // requires objects created without allocation callbacks.
    void reset() noexcept
    {
        if (handle_ != VK_NULL_HANDLE)
            Destroy(device_, std::exchange(handle_, VK_NULL_HANDLE), nullptr);
    }
    // Lends the handle; ownership stays here.
    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != VK_NULL_HANDLE; }

private:
    // Borrowed: it must outlive any handle still held here.
    VkDevice device_ = VK_NULL_HANDLE;
    Handle handle_ = VK_NULL_HANDLE;
};

using ShaderModuleHandle = DeviceHandle<VkShaderModule, vkDestroyShaderModule>;
using PipelineLayoutHandle = DeviceHandle<VkPipelineLayout, vkDestroyPipelineLayout>;
using DescriptorSetLayoutHandle = DeviceHandle<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout>;
using DescriptorPoolHandle = DeviceHandle<VkDescriptorPool, vkDestroyDescriptorPool>;
using RenderPassHandle = DeviceHandle<VkRenderPass, vkDestroyRenderPass>;
using PipelineHandle = DeviceHandle<VkPipeline, vkDestroyPipeline>;
using FramebufferHandle = DeviceHandle<VkFramebuffer, vkDestroyFramebuffer>;
using ImageViewHandle = DeviceHandle<VkImageView, vkDestroyImageView>;
using BufferViewHandle = DeviceHandle<VkBufferView, vkDestroyBufferView>;
using CommandPoolHandle = DeviceHandle<VkCommandPool, vkDestroyCommandPool>;
using FenceHandle = DeviceHandle<VkFence, vkDestroyFence>;
using SemaphoreHandle = DeviceHandle<VkSemaphore, vkDestroySemaphore>;
using SwapchainHandle = DeviceHandle<VkSwapchainKHR, vkDestroySwapchainKHR>;

} // namespace KavoVulkan

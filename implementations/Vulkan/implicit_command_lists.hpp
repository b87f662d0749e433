// The device's implicit command lists: the setup list runs one-off work (image clears and layout changes)
// to completion; the upload and read-back lists move bytes between host memory and device resources
// through a staging buffer of their own. The device owns one of each; every use holds the list's mutex
// (see KVkDevice::withSetupCommandList and its two staging siblings).
#pragma once

#include "kavo_interfaces.hpp"
#include "vulkan_memory/vulkan_memory.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <initializer_list>
#include <mutex>

namespace KavoVulkan {

class KVkDevice;

// The smallest power of two that is not below n (0 and 1 give 1), in 64 bits; above 2^63 there is none
// and the answer is 0.
uint64_t nextPowerOfTwo(uint64_t n);

// A transient command pool on the queue family, and from it one primary command buffer for each
// destination. False when Vulkan fails; a pool that was made is left in `pool` for the caller to destroy.
bool createTransientCommandBuffers(VkDevice device, uint32_t queueFamily, VkCommandPool& pool,
                                   std::initializer_list<VkCommandBuffer*> commandBuffers);
// Begins a one-off recording: no flags and an all-zero inheritance record.
VkResult beginOneOffRecording(VkCommandBuffer commandBuffer);

class KVkSetupCommandList {
public:
    explicit KVkSetupCommandList(KVkDevice* owner);
    KVkSetupCommandList(const KVkSetupCommandList&) = delete;
    KVkSetupCommandList& operator=(const KVkSetupCommandList&) = delete;

    // Starts a new recording: makes the pool, the command buffer and the fence at the first use, else
    // resets the pool. False when Vulkan fails (the next use starts over).
    bool beginCommands();
    // Ends the recording, submits it to the queue and waits for it to finish. False when Vulkan fails.
    bool submitAndWait();

    // Recording, between beginCommands and submitAndWait. The texture's usage mask is not consulted.
    bool clearColorImage(VkImage image, const VkImageSubresourceRange& range, kavo_texture_usage_mask textureUsage,
                         kavo_texture_usage_mask usageMode, const VkClearColorValue& color);
    bool clearDepthStencilImage(VkImage image, const VkImageSubresourceRange& range,
                                kavo_texture_usage_mask textureUsage, kavo_texture_usage_mask usageMode,
                                const VkClearDepthStencilValue& value);
    // One image barrier between the two modes; nothing when they are equal.
    bool setImageUsageMode(VkImage image, kavo_texture_usage_mask textureUsage, kavo_texture_usage_mask sourceMode,
                           kavo_texture_usage_mask destinationMode, const VkImageSubresourceRange& range);

    // Destroys the pool (with its command buffer) and the fence; the device calls it once the GPU is idle.
    void releaseCommandPool();

    KVkDevice* device;
    std::mutex mutex;
    kavo::ref<kavo::command_queue> commandQueue; // the device's first graphics queue
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE; // signalled by each submission; the wait for it holds no queue lock

private:
    bool createCommandObjects();
    bool beginRecording();
};

class KVkStagingCommandList : public KVkSetupCommandList {
public:
    // stagingKind: KAVO_HEAP_HOST_TO_DEVICE for the upload list, KAVO_HEAP_DEVICE_TO_HOST for read-back.
    KVkStagingCommandList(KVkDevice* owner, kavo_heap_type kind);

    // Makes sure the staging buffer holds at least size bytes: grows it to the next power of two (at
    // least 16 MiB) when it is smaller. False when no such buffer could be made: the capacity then stays
    // what it was (0 without a buffer) and the next call tries again.
    bool ensureStagingCapacity(uint64_t size);

    bool copyStagingToBuffer(VkBuffer buffer, uint64_t offset, uint64_t size);
    bool copyBufferToStaging(VkBuffer buffer, uint64_t offset, uint64_t size);
    // The same for images: the region's buffer side is the staging buffer; the image must be in the
    // transfer-destination (upload) or transfer-source (read-back) layout.
    bool copyStagingToImage(VkImage image, const VkBufferImageCopy& region);
    bool copyImageToStaging(VkImage image, const VkBufferImageCopy& region);

    void destroyStagingBuffer();

    static constexpr uint64_t minimumStagingCapacity = 0x1000000;

    kavo_heap_type stagingKind;
    void* stagingPointer = nullptr;
    uint64_t stagingCapacity = 0;
    VkBuffer stagingBuffer = VK_NULL_HANDLE;
    VmaAllocation stagingAllocation = nullptr;

private:
    bool createStagingBuffer(uint64_t size);
};

} // namespace KavoVulkan

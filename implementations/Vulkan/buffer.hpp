// A Vulkan buffer with its memory from the allocator. Host-accessible buffers are read and written
// through their mapping; the others, when their flags allow it, through the device's staging lists.
#pragma once

#include "device.hpp"
#include "kavo_interfaces.hpp"
#include "spin_lock.hpp"
#include "vulkan_memory/vulkan_memory.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace KavoVulkan {

class KVkBuffer : public kavo::buffer {
public:
    // Empty for a null or empty description, when the allocator fails, or when the initial data cannot
    // be uploaded.
    static kavo::ref<kavo::buffer> create(const kavo::ref<kavo::device>& device,
                                          const kavo_buffer_description* description, const void* initialData);

    // The allocator's usage for a heap type (also the staging lists' kinds).
    static VmaMemoryUsage mapHeapTypeToMemoryUsage(kavo_heap_type heapType);
    // The Vulkan usage of a buffer's usage modes (transfer source and destination always).
    static VkBufferUsageFlags bufferUsageOf(kavo_buffer_usage_mask usageModes);
    // Uniform and storage buffers are sized in whole blocks of this many bytes.
    static constexpr VkDeviceSize shaderBufferBlock = 256;
    // The size of the VkBuffer of a description.
    static VkDeviceSize vulkanBufferSize(const kavo_buffer_description& description)
    {
        if (description.usage_modes & (KAVO_UNIFORM_BUFFER | KAVO_STORAGE_BUFFER))
            return (description.size + shaderBufferBlock - 1) & ~(shaderBufferBlock - 1);
        return description.size;
    }
    // The mapping flags a buffer keeps: dynamic storage on a host-accessible heap adds that heap's access.
    static kavo_mapping_flags widenMappingFlags(kavo_heap_type heapType, kavo_mapping_flags flags);

    KVkBuffer(const kavo::ref<kavo::device>& owner, std::shared_ptr<KVkDeviceSharedContext> context,
              const kavo_buffer_description& bufferDescription);
    ~KVkBuffer() override;

    // kavo::buffer. The mapping and the transfers through it need only the shared context, so they go on
    // working once the device object is gone; the staging transfers need the device (else
    // KAVO_INVALID_STATE).
    void* mapBuffer(kavo_mapping_flags flags) override;
    kavo_error_code unmapBuffer() override;
    kavo_error_code getBufferDescription(kavo_buffer_description* destination) override;
    kavo_error_code uploadBufferData(uint32_t offset, uint32_t size, const void* data) override;
    kavo_error_code readBufferData(uint32_t offset, uint32_t size, void* data) override;
    kavo_error_code flushWholeBuffer() override;
    kavo_error_code invalidateWholeBuffer() override;

    kavo::weak_reference<kavo::device> device;
    std::shared_ptr<KVkDeviceSharedContext> sharedContext;
    kavo_buffer_description description;
    VkBuffer handle = VK_NULL_HANDLE;
    VmaAllocation allocation = nullptr;
    SpinLock mapLock;
    void* mappedPointer = nullptr;
    uint32_t mapCount = 0;

private:
    // The answer of a transfer that ends before any byte moves, in this order: flags without the access
    // (or dynamic storage) KAVO_NOT_SUPPORTED, a range past the described size KAVO_FAILED, no bytes
    // KAVO_SUCCESS, no data KAVO_NULL_ARGUMENT; nothing when the transfer goes ahead.
    std::optional<kavo_error_code> answerBeforeTransfer(kavo_mapping_flags flags, kavo_mapping_flags access,
                                                        uint32_t offset, uint32_t size, const void* data) const;
    kavo_error_code upload(uint32_t offset, uint32_t size, const void* data, kavo_mapping_flags flags);
    VmaAllocator allocator() const { return sharedContext->memoryAllocator; }
};

} // namespace KavoVulkan

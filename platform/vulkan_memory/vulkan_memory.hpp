// Device memory for the Vulkan backend, in the shape of the memory allocator library it is written
// against: an allocator per logical device, buffers and images created together with their memory,
// counted mapping with persistent mappings, and flushes and invalidations rounded to the device's
// non-coherent atom size.
//
// Every allocation gets a memory object of its own (no sub-allocation). Memory types are chosen from the
// usage and the required and preferred property flags within the resource's memory type bits (see
// chooseMemoryType). Every call is safe on any thread.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <set>
#include <vector>

struct VmaAllocator_T;
struct VmaAllocation_T;
using VmaAllocator = VmaAllocator_T*;
using VmaAllocation = VmaAllocation_T*;

// What the memory is for; each usage adds its own required and preferred property flags.
enum VmaMemoryUsage {
    VMA_MEMORY_USAGE_UNKNOWN = 0,    // only the flags the caller gives
    VMA_MEMORY_USAGE_GPU_ONLY = 1,   // prefers device-local
    VMA_MEMORY_USAGE_CPU_ONLY = 2,   // requires host-visible and host-coherent
    VMA_MEMORY_USAGE_CPU_TO_GPU = 3, // requires host-visible, prefers device-local
    VMA_MEMORY_USAGE_GPU_TO_CPU = 4, // requires host-visible, prefers host-cached
};

using VmaAllocationCreateFlags = std::uint32_t;
// The allocation is mapped from creation to destruction; maps and unmaps only count.
constexpr VmaAllocationCreateFlags VMA_ALLOCATION_CREATE_MAPPED_BIT = 0x4;

using VmaAllocatorCreateFlags = std::uint32_t;

struct VmaAllocatorCreateInfo {
    VmaAllocatorCreateFlags flags = 0; // none are defined
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
};

struct VmaAllocationCreateInfo {
    VmaAllocationCreateFlags flags = 0;
    VmaMemoryUsage usage = VMA_MEMORY_USAGE_UNKNOWN;
    VkMemoryPropertyFlags requiredFlags = 0;
    VkMemoryPropertyFlags preferredFlags = 0;
    std::uint32_t memoryTypeBits = 0; // 0: any type the resource accepts
};

struct VmaAllocationInfo {
    std::uint32_t memoryType = 0;
    VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    void* pMappedData = nullptr; // the persistent mapping, or the current one; null while unmapped
};

// Fails with VK_ERROR_INITIALIZATION_FAILED when the physical device or the device is null.
VkResult vmaCreateAllocator(const VmaAllocatorCreateInfo* createInfo, VmaAllocator* allocator);
// Every allocation must have been destroyed before. A null allocator is ignored.
void vmaDestroyAllocator(VmaAllocator allocator);

// The resource, its memory of a chosen type, bound at offset 0, mapped when MAPPED_BIT asks for it.
// On failure nothing is left behind and the outputs are null: VK_ERROR_FEATURE_NOT_PRESENT when no
// memory type fits, else the failing Vulkan call's result. The information pointer may be null.
VkResult vmaCreateBuffer(VmaAllocator allocator, const VkBufferCreateInfo* bufferCreateInfo,
                         const VmaAllocationCreateInfo* allocationCreateInfo, VkBuffer* buffer,
                         VmaAllocation* allocation, VmaAllocationInfo* allocationInfo);
VkResult vmaCreateImage(VmaAllocator allocator, const VkImageCreateInfo* imageCreateInfo,
                        const VmaAllocationCreateInfo* allocationCreateInfo, VkImage* image, VmaAllocation* allocation,
                        VmaAllocationInfo* allocationInfo);
// Destroys the resource and frees its memory (a mapping that is still open ends with it). Null handles
// are ignored.
void vmaDestroyBuffer(VmaAllocator allocator, VkBuffer buffer, VmaAllocation allocation);
void vmaDestroyImage(VmaAllocator allocator, VkImage image, VmaAllocation allocation);

void vmaGetAllocationInfo(VmaAllocator allocator, VmaAllocation allocation, VmaAllocationInfo* allocationInfo);

// Counted: the first map maps the whole memory, every map answers the same address, the unmap that
// brings the count back to 0 unmaps it (a persistent mapping stays). An unmap without a map changes
// nothing.
VkResult vmaMapMemory(VmaAllocator allocator, VmaAllocation allocation, void** data);
void vmaUnmapMemory(VmaAllocator allocator, VmaAllocation allocation);

// Makes host writes of the range visible to the device, or device writes visible to the host. Nothing to
// do on host-coherent memory; otherwise the range is widened to whole non-coherent atoms (see
// atomAlignedRange). VK_WHOLE_SIZE reaches the end of the allocation. The allocation must be mapped.
VkResult vmaFlushAllocation(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset, VkDeviceSize size);
VkResult vmaInvalidateAllocation(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset,
                                 VkDeviceSize size);

namespace KavoPlatform {

// The memory type for an allocation: among the types in both masks that have every required flag (the
// caller's and the usage's; a mapped allocation also requires host-visible), the one that misses the
// fewest preferred flags, the lowest index on a tie. -1 when none has the required flags.
int chooseMemoryType(const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t resourceTypeBits,
                     const VmaAllocationCreateInfo& allocationCreateInfo);

struct MemoryRange {
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    bool operator==(const MemoryRange& other) const { return offset == other.offset && size == other.size; }
};

// The range that vkFlushMappedMemoryRanges is given for [offset, offset + size) of a memory object of
// memorySize bytes: the offset rounded down and the end rounded up to the atom size, the end kept within
// the memory. VK_WHOLE_SIZE (or a range past the end) reaches the end of the memory.
MemoryRange atomAlignedRange(VkDeviceSize offset, VkDeviceSize size, VkDeviceSize atomSize, VkDeviceSize memorySize);

// ---------------------------------------------------------------------------------------------------------
// Test switches: allocator behaviour the backend's failure paths need
// ---------------------------------------------------------------------------------------------------------

struct VulkanMemoryTestSwitches {
    // vmaCreateAllocator fails with VK_ERROR_INITIALIZATION_FAILED.
    bool failAllocatorCreation = false;
    // The next this many allocations of the usages below (all usages when the set is empty) fail with
    // VK_ERROR_OUT_OF_DEVICE_MEMORY.
    int failingAllocations = 0;
    std::set<VmaMemoryUsage> failingUsages;
    // Every memory type is taken to lack host-coherence: allocations that require it fail, and flushes
    // and invalidations reach Vulkan and are recorded.
    bool nonCoherentMemory = false;
};

VulkanMemoryTestSwitches vulkanMemoryTestSwitches();
void setVulkanMemoryTestSwitches(VulkanMemoryTestSwitches switches);

// Sets switches for its lifetime, restores the previous ones after and forgets the recorded ranges.
class ScopedVulkanMemoryTestSwitches {
public:
    explicit ScopedVulkanMemoryTestSwitches(VulkanMemoryTestSwitches switches);
    ~ScopedVulkanMemoryTestSwitches();
    ScopedVulkanMemoryTestSwitches(const ScopedVulkanMemoryTestSwitches&) = delete;
    ScopedVulkanMemoryTestSwitches& operator=(const ScopedVulkanMemoryTestSwitches&) = delete;

private:
    VulkanMemoryTestSwitches previous_;
};

// The ranges given to vkFlushMappedMemoryRanges and vkInvalidateMappedMemoryRanges while
// nonCoherentMemory is on, in call order.
struct RecordedMemoryRange {
    bool flush = false; // else an invalidation
    MemoryRange range;
};
std::vector<RecordedMemoryRange> recordedMemoryRanges();

// How many allocations have been destroyed while a vmaMapMemory was still outstanding (the real allocator
// does not allow it).
std::uint32_t allocationsDestroyedWhileMapped();

} // namespace KavoPlatform

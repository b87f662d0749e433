// Device memory: one memory object per allocation, counted mapping, atom-aligned flushes.
#include "vulkan_memory/vulkan_memory.hpp"

#include "common/process_lifetime.hpp"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <memory>
#include <mutex>

// Creates Vulkan buffers and images together with a memory object each, and maps, flushes and
// frees that memory. Both create calls go through one template that makes the resource, picks a
// memory type, allocates and binds, undoing its steps if one fails. The allocator holds borrowed
// device handles and cached memory properties; the allocation carries its own mutex, map count and
// address, which mapping and syncing consult. Process-wide test switches behind a separate mutex
// can force failures or hide host coherence. The allocator must outlive its allocations, since
// freeing them needs its device.
struct VmaAllocator_T {
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memoryProperties{};
    VkDeviceSize nonCoherentAtomSize = 1;
};

// State behind one allocation handle. The fields above the mutex are written while the allocation
// is being created and only read afterwards, so they are read without the lock.
struct VmaAllocation_T {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    std::uint32_t memoryType = 0;
    // Decided once at creation from the flags as the switches then showed them; changing
    // nonCoherentMemory later does not alter an existing allocation.
    bool hostCoherent = false;
    // Keeps the last unmap from ending the mapping. The persistent mapping itself is not included
    // in mapCount.
    bool persistentlyMapped = false;
    std::mutex mapMutex; // guards the two below
    std::uint32_t mapCount = 0;
    // Non-null exactly while the memory is mapped, which is how mapping and syncing test for it.
    void* mappedData = nullptr;
};

namespace KavoPlatform {

namespace {

// Shared by all allocators in the process. The mutex guards the switches and the recorded ranges;
// the counter is atomic and is used without it.
struct SwitchState {
    std::mutex mutex;
    VulkanMemoryTestSwitches values;
    std::vector<RecordedMemoryRange> recorded;
    std::atomic<std::uint32_t> destroyedWhileMapped{0};
};

// The callers below lock the mutex through one call and read the values through another, so each
// call has to return the same object.
SwitchState& switchState() { return internal::untilProcessExit<SwitchState>(); }

// Tests and decrements under one lock, so two threads cannot both use up the last failure. With
// failingAllocations at 1 and failingUsages holding only GPU_ONLY, a CPU_ONLY request returns
// false and leaves the count at 1; the next GPU_ONLY request returns true and brings it to 0.
bool consumeAllocationFailure(VmaMemoryUsage usage)
{
    SwitchState& state = switchState();
    std::lock_guard<std::mutex> lock(state.mutex);
    VulkanMemoryTestSwitches& values = state.values;
    if (values.failingAllocations <= 0)
        return false;
    if (!values.failingUsages.empty() && values.failingUsages.count(usage) == 0)
        return false;
    --values.failingAllocations;
    return true;
}

// Takes the switch mutex, which is not recursive, so it must not be called with that mutex held.
bool memoryTakenAsNonCoherent()
{
    std::lock_guard<std::mutex> lock(switchState().mutex);
    return switchState().values.nonCoherentMemory;
}

// Keeps ranges only while nonCoherentMemory is on; otherwise the list would grow with each flush
// in ordinary use.
void recordRange(bool flush, MemoryRange range)
{
    std::lock_guard<std::mutex> lock(switchState().mutex);
    if (switchState().values.nonCoherentMemory)
        switchState().recorded.push_back({flush, range});
}

VkMemoryPropertyFlags effectiveFlags(const VkMemoryType& type)
{
    // Clears just the coherence bit. Host-visible stays set, so such memory can still be mapped
    // and has to be flushed.
    VkMemoryPropertyFlags flags = type.propertyFlags;
    if (memoryTakenAsNonCoherent())
        flags &= ~VkMemoryPropertyFlags{VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};
    return flags;
}

// Allocates the memory of a resource with the given requirements; fills the allocation.
VkResult allocateMemory(VmaAllocator allocator, const VkMemoryRequirements& requirements,
                        const VmaAllocationCreateInfo& createInfo, VmaAllocation_T& allocation)
{
    // Works on a copy so that the switch can mask flags for this request while the allocator's
    // cached properties stay as the device reported them.
    VkPhysicalDeviceMemoryProperties properties = allocator->memoryProperties;
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i)
        properties.memoryTypes[i].propertyFlags = effectiveFlags(properties.memoryTypes[i]);
    const int type = chooseMemoryType(properties, requirements.memoryTypeBits, createInfo);
    if (type < 0)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    // Asked only after a type was found, so a request that fits no memory type does not use up one
    // of the forced failures.
    if (consumeAllocationFailure(createInfo.usage))
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;

    VkMemoryAllocateInfo allocateInfo{};

    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocateInfo.allocationSize = requirements.size;
    allocateInfo.memoryTypeIndex = static_cast<std::uint32_t>(type);
    VkResult result = vkAllocateMemory(allocator->device, &allocateInfo, nullptr, &allocation.memory);
    if (result != VK_SUCCESS)
        return result;
    allocation.size = requirements.size;
    allocation.memoryType = allocateInfo.memoryTypeIndex;
    // Reads the masked copy, so under the nonCoherentMemory switch the allocation is marked
    // non-coherent even where the real type is coherent.
    allocation.hostCoherent = (properties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
    // A mapped request made chooseMemoryType insist on host-visible memory, which vkMapMemory
    // requires.
    if (createInfo.flags & VMA_ALLOCATION_CREATE_MAPPED_BIT) {
        result = vkMapMemory(allocator->device, allocation.memory, 0, VK_WHOLE_SIZE, 0, &allocation.mappedData);
        if (result != VK_SUCCESS) {
            vkFreeMemory(allocator->device, allocation.memory, nullptr);
            // The caller still passes this allocation to freeAllocation after a failure; the null
            // handle stops the memory from being freed twice.
            allocation.memory = VK_NULL_HANDLE;
            return result;
        }
        allocation.persistentlyMapped = true;
    }
    return VK_SUCCESS;
}

// Reads mappedData without locking. The caller either holds mapMutex or has not handed the
// allocation out yet. The offset is 0 because the allocation owns its whole memory object.
void fillInfo(const VmaAllocation_T& allocation, VmaAllocationInfo* info)
{
    if (!info)
        return;
    info->memoryType = allocation.memoryType;
    info->deviceMemory = allocation.memory;
    info->offset = 0;
    info->size = allocation.size;
    info->pMappedData = allocation.mappedData;
}

// Takes back the allocation that a handle stood for.
void freeAllocation(VmaAllocator allocator, VmaAllocation allocation)
{
    // Takes ownership, so the struct is deleted on return and the handle is dead afterwards. A
    // null handle passes through with no effect.
    std::unique_ptr<VmaAllocation_T> owned(allocation);
    // Counts only outstanding vmaMapMemory calls; a persistent mapping with no such call leaves
    // the count at 0. Relaxed order is enough because no other data is published through this
    // counter.
    if (owned && owned->mapCount != 0)
        switchState().destroyedWhileMapped.fetch_add(1, std::memory_order_relaxed);
    // Freeing the memory also ends its mapping.
    if (owned && owned->memory)
        vkFreeMemory(allocator->device, owned->memory, nullptr);
}

// The resource-specific steps of creating a resource with its memory.
template <typename Handle, typename CreateInfo, typename Create, typename Requirements, typename Bind, typename Destroy>
VkResult createWithMemory(VmaAllocator allocator, const CreateInfo* resourceInfo,
                          const VmaAllocationCreateInfo* allocationCreateInfo, Handle* resource,
                          VmaAllocation* allocation, VmaAllocationInfo* allocationInfo, Create create,
                          Requirements requirements, Bind bind, Destroy destroy)
{
    // Whichever outputs were given are cleared before the arguments are checked, so a caller never
    // sees stale handles after a failure.
    if (resource)
        *resource = VK_NULL_HANDLE;
    if (allocation)
        *allocation = nullptr;
    if (!allocator || !resourceInfo || !allocationCreateInfo || !resource || !allocation)
        return VK_ERROR_INITIALIZATION_FAILED;
    Handle created = VK_NULL_HANDLE;
    VkResult result = create(allocator->device, resourceInfo, nullptr, &created);
    if (result != VK_SUCCESS)
        return result;
    VkMemoryRequirements memoryRequirements{};
    requirements(allocator->device, created, &memoryRequirements);
    // Held by the unique_ptr until everything has succeeded; only then does ownership pass to the
    // caller's handle.
    auto owned = std::make_unique<VmaAllocation_T>();
    result = allocateMemory(allocator, memoryRequirements, *allocationCreateInfo, *owned);
    // Binding at 0 satisfies whatever alignment the resource asks for, which is why
    // memoryRequirements.alignment is not consulted.
    if (result == VK_SUCCESS)
        result = bind(allocator->device, created, owned->memory, 0);
    if (result != VK_SUCCESS) {
        // Covers both a failed allocation and a failed bind. The resource goes before the memory
        // it may be bound to, and freeAllocation skips the memory if none was obtained.
        destroy(allocator->device, created, nullptr);
        freeAllocation(allocator, owned.release());
        return result;
    }
    // Runs before the allocation is published, so no other thread can be mapping it and no lock is
    // taken.
    fillInfo(*owned, allocationInfo);
    *resource = created;
    *allocation = owned.release();
    return VK_SUCCESS;
}

using RangeFunction = VkResult (*)(VkDevice, std::uint32_t, const VkMappedMemoryRange*);

// Shared by flush and invalidate, which differ only in the flag. The steps go from cheapest exit
// to the Vulkan call: coherent memory succeeds at once, even when unmapped, while non-coherent
// memory must have a mapping.
VkResult syncRange(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset, VkDeviceSize size, bool flush)
{
    if (!allocator || !allocation)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (allocation->hostCoherent)
        return VK_SUCCESS;
    {
        // The lock covers only this check and is released before the Vulkan call, so the caller
        // has to keep the mapping open until the function returns.
        std::lock_guard<std::mutex> lock(allocation->mapMutex);
        if (!allocation->mappedData)
            return VK_ERROR_MEMORY_MAP_FAILED;
    }
    const MemoryRange range = atomAlignedRange(offset, size, allocator->nonCoherentAtomSize, allocation->size);
    // An offset at or past the end of the memory gives an empty range, which counts as success
    // without reaching Vulkan.
    if (range.size == 0)
        return VK_SUCCESS;
    // Recorded before the call and with its computed size, so the list shows the range even if
    // Vulkan then fails, and shows bytes where Vulkan is given VK_WHOLE_SIZE.
    recordRange(flush, range);
    VkMappedMemoryRange mapped{};
    mapped.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    mapped.memory = allocation->memory;
    mapped.offset = range.offset;
    // A range that reaches the end of the memory need not be a multiple of the atom size.
    mapped.size = range.offset + range.size == allocation->size ? VK_WHOLE_SIZE : range.size;
    const RangeFunction call = flush ? vkFlushMappedMemoryRanges : vkInvalidateMappedMemoryRanges;
    return call(allocator->device, 1, &mapped);
}

} // namespace

// Required flags filter, preferred flags rank. For CPU_TO_GPU with type 0 device-local only, type
// 1 host-visible only and type 2 both, type 0 is skipped, type 1 misses one preferred flag and
// type 2 misses none, so 2 is returned.
int chooseMemoryType(const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t resourceTypeBits,
                     const VmaAllocationCreateInfo& createInfo)
{
    VkMemoryPropertyFlags required = createInfo.requiredFlags;
    VkMemoryPropertyFlags preferred = createInfo.preferredFlags;
    switch (createInfo.usage) {
    case VMA_MEMORY_USAGE_GPU_ONLY:
        preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case VMA_MEMORY_USAGE_CPU_ONLY:
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        break;
    case VMA_MEMORY_USAGE_CPU_TO_GPU:
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case VMA_MEMORY_USAGE_GPU_TO_CPU:
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        break;
    case VMA_MEMORY_USAGE_UNKNOWN:
        break;
    }
    if (createInfo.flags & VMA_ALLOCATION_CREATE_MAPPED_BIT)
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    // A caller mask of 0 means no restriction, so it becomes all ones; otherwise both masks must
    // allow the type.
    const std::uint32_t allowed = resourceTypeBits & (createInfo.memoryTypeBits ? createInfo.memoryTypeBits : ~0u);

    int best = -1;
    std::size_t bestMissing = 0;
    // The VK_MAX_MEMORY_TYPES bound keeps the index inside the array and the shift below within 32
    // bits.
    for (std::uint32_t i = 0; i < properties.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
        const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
        if (!(allowed & (1u << i)) || (flags & required) != required)
            continue;
        const std::size_t missing = std::bitset<32>(preferred & ~flags).count();
        // The strict comparison keeps the earlier type on a tie, preserving the order in which the
        // device lists its types.
        if (best < 0 || missing < bestMissing) {
            best = static_cast<int>(i);
            bestMissing = missing;
        }
    }
    return best;
}

// With an atom of 64 and 200 bytes of memory, offset 70 and size 10 give start 64 and end 128, so
// {64, 64}. Offset 130 and size 65 end at 195, which rounds to 256 and is cut to 200, so {128,
// 72}.
MemoryRange atomAlignedRange(VkDeviceSize offset, VkDeviceSize size, VkDeviceSize atomSize, VkDeviceSize memorySize)
{
    if (atomSize == 0)
        atomSize = 1;
    if (offset >= memorySize)
        return {memorySize, 0};
    const VkDeviceSize start = offset / atomSize * atomSize;
    VkDeviceSize end = memorySize;
    // Comparing with the remaining bytes avoids computing offset + size for a huge size, which
    // could wrap around. The subtraction cannot underflow because offset is below memorySize here.
    if (size != VK_WHOLE_SIZE && size < memorySize - offset) {
        const VkDeviceSize requestedEnd = offset + size;
        end = std::min(memorySize, (requestedEnd + atomSize - 1) / atomSize * atomSize);
    }
    return {start, end - start};
}

// Hands out a copy, so changing the result has no effect until it is passed to the setter.
VulkanMemoryTestSwitches vulkanMemoryTestSwitches()
{
    std::lock_guard<std::mutex> lock(switchState().mutex);
    return switchState().values;
}

void setVulkanMemoryTestSwitches(VulkanMemoryTestSwitches values)
{
    std::lock_guard<std::mutex> lock(switchState().mutex);
    switchState().values = std::move(values);
    // Cleared under the same lock as the change, so recorded ranges belong to the current switches
    // only. destroyedWhileMapped is not reset; compare it before and after instead.
    switchState().recorded.clear();
}

// previous_ is read in the initializer list, before the body replaces the switches. Nested scopes
// must end in reverse order to restore the right values.
ScopedVulkanMemoryTestSwitches::ScopedVulkanMemoryTestSwitches(VulkanMemoryTestSwitches values)
    : previous_(vulkanMemoryTestSwitches())
{
    setVulkanMemoryTestSwitches(std::move(values));
}

ScopedVulkanMemoryTestSwitches::~ScopedVulkanMemoryTestSwitches() { setVulkanMemoryTestSwitches(std::move(previous_)); }

std::vector<RecordedMemoryRange> recordedMemoryRanges()
{
    std::lock_guard<std::mutex> lock(switchState().mutex);
    return switchState().recorded;
}

std::uint32_t allocationsDestroyedWhileMapped()
{
    return switchState().destroyedWhileMapped.load(std::memory_order_relaxed);
}

} // namespace KavoPlatform

using namespace KavoPlatform;

// The handles are borrowed: the allocator never destroys the device, so the device must stay alive
// while the allocator is in use.
VkResult vmaCreateAllocator(const VmaAllocatorCreateInfo* createInfo, VmaAllocator* allocator)
{
    if (!allocator)
        return VK_ERROR_INITIALIZATION_FAILED;
    *allocator = nullptr;
    if (!createInfo || !createInfo->physicalDevice || !createInfo->device ||
        vulkanMemoryTestSwitches().failAllocatorCreation)
        return VK_ERROR_INITIALIZATION_FAILED;
    auto created = std::make_unique<VmaAllocator_T>();
    created->physicalDevice = createInfo->physicalDevice;
    created->device = createInfo->device;
    vkGetPhysicalDeviceMemoryProperties(created->physicalDevice, &created->memoryProperties);
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(created->physicalDevice, &properties);
    // Kept at 1 or more, so the rounding in atomAlignedRange has a usable divisor.
    created->nonCoherentAtomSize = std::max<VkDeviceSize>(1, properties.limits.nonCoherentAtomSize);
    *allocator = created.release();
    return VK_SUCCESS;
}

// The unique_ptr deletes the struct as it leaves scope; no Vulkan object is touched.
void vmaDestroyAllocator(VmaAllocator allocator) { std::unique_ptr<VmaAllocator_T> owned(allocator); }

VkResult vmaCreateBuffer(VmaAllocator allocator, const VkBufferCreateInfo* bufferCreateInfo,
                         const VmaAllocationCreateInfo* allocationCreateInfo, VkBuffer* buffer,
                         VmaAllocation* allocation, VmaAllocationInfo* allocationInfo)
{
    return createWithMemory(allocator, bufferCreateInfo, allocationCreateInfo, buffer, allocation, allocationInfo,
                            vkCreateBuffer, vkGetBufferMemoryRequirements, vkBindBufferMemory, vkDestroyBuffer);
}

VkResult vmaCreateImage(VmaAllocator allocator, const VkImageCreateInfo* imageCreateInfo,
                        const VmaAllocationCreateInfo* allocationCreateInfo, VkImage* image, VmaAllocation* allocation,
                        VmaAllocationInfo* allocationInfo)
{
    return createWithMemory(allocator, imageCreateInfo, allocationCreateInfo, image, allocation, allocationInfo,
                            vkCreateImage, vkGetImageMemoryRequirements, vkBindImageMemory, vkDestroyImage);
}

// The buffer is destroyed before its memory is freed, and either handle may be null on its own.
// With a null allocator nothing is released, since there is no device to call.
void vmaDestroyBuffer(VmaAllocator allocator, VkBuffer buffer, VmaAllocation allocation)
{
    if (!allocator)
        return;
    if (buffer)
        vkDestroyBuffer(allocator->device, buffer, nullptr);
    freeAllocation(allocator, allocation);
}

void vmaDestroyImage(VmaAllocator allocator, VkImage image, VmaAllocation allocation)
{
    if (!allocator)
        return;
    if (image)
        vkDestroyImage(allocator->device, image, nullptr);
    freeAllocation(allocator, allocation);
}

// Locks so that the address is not read while another thread maps or unmaps.
void vmaGetAllocationInfo(VmaAllocator, VmaAllocation allocation, VmaAllocationInfo* allocationInfo)
{
    if (!allocation)
        return;
    std::lock_guard<std::mutex> lock(allocation->mapMutex);
    fillInfo(*allocation, allocationInfo);
}

// Holding the lock across vkMapMemory makes concurrent first maps take turns: the second finds the
// address set and only raises the count. A persistently mapped allocation takes that path from its
// first call.
VkResult vmaMapMemory(VmaAllocator allocator, VmaAllocation allocation, void** data)
{
    if (!allocator || !allocation || !data)
        return VK_ERROR_INITIALIZATION_FAILED;
    std::lock_guard<std::mutex> lock(allocation->mapMutex);
    if (!allocation->mappedData) {
        const VkResult result =
            vkMapMemory(allocator->device, allocation->memory, 0, VK_WHOLE_SIZE, 0, &allocation->mappedData);
        if (result != VK_SUCCESS) {
            // Null has to mean unmapped for the next attempt to map again. The count is not
            // raised, so a failed map needs no matching unmap.
            allocation->mappedData = nullptr;
            *data = nullptr;
            return result;
        }
    }
    ++allocation->mapCount;
    *data = allocation->mappedData;
    return VK_SUCCESS;
}

void vmaUnmapMemory(VmaAllocator allocator, VmaAllocation allocation)
{
    if (!allocator || !allocation)
        return;
    std::lock_guard<std::mutex> lock(allocation->mapMutex);
    if (allocation->mapCount == 0)
        return;
    // After two maps, the first unmap lowers the count to 1 and keeps the address valid; the
    // second reaches 0 and unmaps. A persistent mapping counts down the same way but keeps its
    // address.
    if (--allocation->mapCount == 0 && !allocation->persistentlyMapped) {
        vkUnmapMemory(allocator->device, allocation->memory);
        allocation->mappedData = nullptr;
    }
}

VkResult vmaFlushAllocation(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset, VkDeviceSize size)
{
    return syncRange(allocator, allocation, offset, size, true);
}

VkResult vmaInvalidateAllocation(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset,
                                 VkDeviceSize size)
{
    return syncRange(allocator, allocation, offset, size, false);
}

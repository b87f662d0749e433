/*
 * Creates Vulkan buffers together with their allocator memory and moves bytes in and out of them.
 * Creation settles the mapping flags a buffer keeps, and those flags choose the route of later
 * transfers: through the mapping when they hold the needed access, else through a staging list of
 * the device. The initial data and later uploads share one path, and uploads and reads pass the
 * same checks first. Mappings are counted under a lock, so a transfer may run while the
 * application holds its own mapping.
 */
#include "buffer.hpp"

#include "buffer_description.hpp"

#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace KavoVulkan {

namespace {

constexpr kavo_mapping_flags readAccess = KAVO_MAP_READ_BIT;
constexpr kavo_mapping_flags writeAccess = KAVO_MAP_WRITE_BIT;
constexpr kavo_mapping_flags dynamicStorage = KAVO_MAP_DYNAMIC_STORAGE_BIT;

struct UsageBit {
    kavo_buffer_usage_mask usage;
    VkBufferUsageFlags vulkanUsage;
};

// Both indirect kinds lead to the one indirect usage bit that Vulkan has.
constexpr UsageBit usageBits[] = {
    {KAVO_VERTEX_BUFFER, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT},
    {KAVO_INDEX_BUFFER, VK_BUFFER_USAGE_INDEX_BUFFER_BIT},
    {KAVO_UNIFORM_BUFFER, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT},
    {KAVO_DRAW_INDIRECT_BUFFER, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT},
    {KAVO_STORAGE_BUFFER, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
    {KAVO_UNIFORM_TEXEL_BUFFER, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT},
    {KAVO_STORAGE_TEXEL_BUFFER, VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT},
    {KAVO_COMPUTE_DISPATCH_INDIRECT_BUFFER, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT},
};

} // namespace

// A custom heap states no preference, so the other fields of the allocation request decide; heap
// types not listed here get device memory.
VmaMemoryUsage KVkBuffer::mapHeapTypeToMemoryUsage(kavo_heap_type heapType)
{
    switch (heapType) {
    case KAVO_HEAP_HOST_TO_DEVICE:
        return VMA_MEMORY_USAGE_CPU_TO_GPU;
    case KAVO_HEAP_DEVICE_TO_HOST:
        return VMA_MEMORY_USAGE_GPU_TO_CPU;
    case KAVO_HEAP_HOST:
        return VMA_MEMORY_USAGE_CPU_ONLY;
    case KAVO_HEAP_CUSTOM:
        return VMA_MEMORY_USAGE_UNKNOWN;
    default:
        return VMA_MEMORY_USAGE_GPU_ONLY;
    }
}

VkBufferUsageFlags KVkBuffer::bufferUsageOf(kavo_buffer_usage_mask usageModes)
{
    VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    for (const UsageBit& bit : usageBits)
        if (usageModes & bit.usage)
            usage |= bit.vulkanUsage;
    return usage;
}

// Without dynamic storage the flags stay as given. With it, a host-to-device buffer gains write
// access, so its uploads take the mapped route instead of staging; a heap that falls to the
// default gains nothing and keeps to staging.
kavo_mapping_flags KVkBuffer::widenMappingFlags(kavo_heap_type heapType, kavo_mapping_flags flags)
{
    if (!(flags & dynamicStorage))
        return flags;
    switch (heapType) {
    case KAVO_HEAP_HOST_TO_DEVICE:
        return flags | writeAccess;
    case KAVO_HEAP_HOST:
        return flags | readAccess | writeAccess;
    case KAVO_HEAP_DEVICE_TO_HOST:
        return flags | readAccess;
    default:
        return flags;
    }
}

kavo::ref<kavo::buffer> KVkBuffer::create(const kavo::ref<kavo::device>& device,
                                          const kavo_buffer_description* description, const void* initialData)
{
    if (!device || !KavoCommon::isCreatableBufferDescription(description))
        return {};
    kavo_buffer_description kept = *description;
    kept.mapping_flags = widenMappingFlags(kept.heap_type, kept.mapping_flags);

    VkBufferCreateInfo bufferInfo{};

    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // This can exceed the described size: a uniform buffer of 300 bytes gets (300 + 255) & ~255 =
    // 512. Transfers are still checked against the described 300.
    bufferInfo.size = vulkanBufferSize(kept);
    bufferInfo.usage = bufferUsageOf(kept.usage_modes);
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;

    VmaAllocationCreateInfo allocationInfo{};
    allocationInfo.usage = mapHeapTypeToMemoryUsage(kept.heap_type);
    if (kept.mapping_flags & (readAccess | writeAccess))
        allocationInfo.flags |= VMA_ALLOCATION_CREATE_MAPPED_BIT;
    if (kept.mapping_flags & KAVO_MAP_COHERENT_BIT)
        allocationInfo.requiredFlags |= VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

    const std::shared_ptr<KVkDeviceSharedContext>& context = device.as<KVkDevice>()->sharedContext;
    VkBuffer handle = VK_NULL_HANDLE;
    VmaAllocation allocation = nullptr;
    if (vmaCreateBuffer(context->memoryAllocator, &bufferInfo, &allocationInfo, &handle, &allocation, nullptr) !=
        VK_SUCCESS)
        return {};

    // Once handle and allocation are assigned the object owns both, so dropping the result after a
    // failed upload releases them through the destructor.
    kavo::ref<kavo::buffer> result = kavo::newObject<KVkBuffer>(device, context, kept);
    KVkBuffer& buffer = *result.as<KVkBuffer>();
    buffer.handle = handle;
    buffer.allocation = allocation;
    // The initial data may always be uploaded, whatever the flags allow later; a buffer whose contents
    // could not be set is no buffer at all.
    if (initialData &&
        buffer.upload(0, kept.size, initialData, kept.mapping_flags | dynamicStorage) != KAVO_SUCCESS)
        return {};
    return result;
}

KVkBuffer::KVkBuffer(const kavo::ref<kavo::device>& owner, std::shared_ptr<KVkDeviceSharedContext> context,
                     const kavo_buffer_description& bufferDescription)
    : device(owner), sharedContext(std::move(context)), description(bufferDescription)
{
}

KVkBuffer::~KVkBuffer()
{
    // Without an allocation there is nothing to release. Otherwise one unmap is enough whatever
    // the count, since only the first of several nested maps reached the allocator.
    if (!allocation)
        return;
    // The allocator expects its allocations unmapped before they go.
    if (mapCount != 0)
        vmaUnmapMemory(allocator(), allocation);
    vmaDestroyBuffer(allocator(), handle, allocation);
}

// Nested calls share one allocator mapping: the first maps, later ones only raise the count and
// return the same address. A failed map leaves the count at 0, so the caller owes no unmap. The
// flags passed in have no effect.
void* KVkBuffer::mapBuffer(kavo_mapping_flags)
{
    std::lock_guard guard(mapLock);
    if (mapCount == 0) {
        void* address = nullptr;
        if (vmaMapMemory(allocator(), allocation, &address) != VK_SUCCESS)
            return nullptr;
        mappedPointer = address;
    }
    ++mapCount;
    return mappedPointer;
}

kavo_error_code KVkBuffer::unmapBuffer()
{
    std::lock_guard guard(mapLock);
    if (mapCount == 0)
        return KAVO_INVALID_STATE;
    // Only the last unmap releases the mapping. With two maps open, the first unmap takes the
    // count from 2 to 1 and the address stays valid for the other holder.
    if (--mapCount == 0) {
        vmaUnmapMemory(allocator(), allocation);
        mappedPointer = nullptr;
    }
    return KAVO_SUCCESS;
}

kavo_error_code KVkBuffer::getBufferDescription(kavo_buffer_description* destination)
{
    if (!destination)
        return KAVO_NULL_ARGUMENT;
    *destination = description;
    return KAVO_SUCCESS;
}

kavo_error_code KVkBuffer::uploadBufferData(uint32_t offset, uint32_t size, const void* data)
{
    return upload(offset, size, data, description.mapping_flags);
}

// Either the direct access or dynamic storage is enough to go on; the caller then picks the route.
// The size is tested before the pointer, so an empty transfer with null data succeeds.
std::optional<kavo_error_code> KVkBuffer::answerBeforeTransfer(kavo_mapping_flags flags, kavo_mapping_flags access,
                                                                uint32_t offset, uint32_t size, const void* data) const
{
    if (!(flags & (access | dynamicStorage)))
        return KAVO_NOT_SUPPORTED;
    if (!KavoCommon::bufferRangeFits(description.size, offset, size))
        return KAVO_FAILED;
    if (size == 0)
        return KAVO_SUCCESS;
    if (!data)
        return KAVO_NULL_ARGUMENT;
    return std::nullopt;
}

// The flags are an argument so that creation can add dynamic storage for the initial data: a
// device buffer with flags 0 passes the check that way and goes through staging.
kavo_error_code KVkBuffer::upload(uint32_t offset, uint32_t size, const void* data, kavo_mapping_flags flags)
{
    if (const std::optional<kavo_error_code> answer = answerBeforeTransfer(flags, writeAccess, offset, size, data))
        return *answer;

    if (flags & writeAccess) {
        auto* mapped = static_cast<unsigned char*>(mapBuffer(writeAccess));
        if (!mapped)
            return KAVO_FAILED;
        std::memcpy(mapped + offset, data, size);
        // Memory that is not host-coherent needs the flush before the device can see the bytes.
        // The unmap follows even when the flush failed, because the count must stay balanced.
        const VkResult flushed = vmaFlushAllocation(allocator(), allocation, offset, size);
        const kavo_error_code unmapped = unmapBuffer();
        return flushed == VK_SUCCESS ? unmapped : KAVO_FAILED;
    }

    // The buffer holds its device weakly; this locked reference keeps the device alive until the
    // staging copy has ended.
    const kavo::ref<kavo::device> owner = device.lock();
    if (!owner)
        return KAVO_INVALID_STATE;
    return owner.as<KVkDevice>()->withUploadCommandList(size, 1, [&](KVkStagingCommandList& list) {
        std::memcpy(list.stagingPointer, data, size);
        const bool done = list.beginCommands() && list.copyStagingToBuffer(handle, offset, size) && list.submitAndWait();
        return done ? KAVO_SUCCESS : KAVO_FAILED;
    });
}

kavo_error_code KVkBuffer::readBufferData(uint32_t offset, uint32_t size, void* data)
{
    const kavo_mapping_flags flags = description.mapping_flags;
    if (const std::optional<kavo_error_code> answer = answerBeforeTransfer(flags, readAccess, offset, size, data))
        return *answer;

    if (flags & readAccess) {
        const auto* mapped = static_cast<const unsigned char*>(mapBuffer(readAccess));
        if (!mapped)
            return KAVO_FAILED;
        // Without the invalidation the host could read stale cache contents on memory that is not
        // coherent. When it fails, the caller's data stays untouched but the mapping is still
        // given back.
        const VkResult invalidated = vmaInvalidateAllocation(allocator(), allocation, offset, size);
        if (invalidated == VK_SUCCESS)
            std::memcpy(data, mapped + offset, size);
        const kavo_error_code unmapped = unmapBuffer();
        return invalidated == VK_SUCCESS ? unmapped : KAVO_FAILED;
    }

    const kavo::ref<kavo::device> owner = device.lock();
    if (!owner)
        return KAVO_INVALID_STATE;
    return owner.as<KVkDevice>()->withReadbackCommandList(size, 1, [&](KVkStagingCommandList& list) {
        // The reverse order of an upload: staging holds the bytes only after the submitted copy
        // has finished, so they are taken out last, and not at all when a step fails.
        if (!list.beginCommands() || !list.copyBufferToStaging(handle, offset, size) || !list.submitAndWait())
            return KAVO_FAILED;
        std::memcpy(data, list.stagingPointer, size);
        return KAVO_SUCCESS;
    });
}

kavo_error_code KVkBuffer::flushWholeBuffer()
{
    vmaFlushAllocation(allocator(), allocation, 0, description.size);
    return KAVO_SUCCESS;
}

kavo_error_code KVkBuffer::invalidateWholeBuffer()
{
    vmaInvalidateAllocation(allocator(), allocation, 0, description.size);
    return KAVO_SUCCESS;
}

} // namespace KavoVulkan

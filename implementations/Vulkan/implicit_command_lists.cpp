/*
 * Records and runs the backend's own command lists: clears, usage changes and copies through a
 * mapped staging buffer. beginCommands() opens the one command buffer, creating pool, buffer and
 * fence when there are none; the clear, usage and copy methods append to it; submitAndWait() ends
 * it, submits it and blocks until the GPU is done. Only after that wait may the pool be reset and
 * the staging memory be read, refilled or replaced. ensureStagingCapacity() has to come before a
 * copy, as the copies use the staging buffer unchecked.
 */
#include "implicit_command_lists.hpp"

#include "buffer.hpp"
#include "device.hpp"
#include "image_usage.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace KavoVulkan {

namespace {

KVkCommandQueue& queueOf(const kavo::ref<kavo::command_queue>& queue) { return *queue.as<KVkCommandQueue>(); }

// A global barrier, tied to no buffer or image: it orders memory accesses in general and changes
// no image layout.
void recordMemoryBarrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags sourceStages, VkAccessFlags sourceAccess,
                         VkPipelineStageFlags destinationStages, VkAccessFlags destinationAccess)
{
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = sourceAccess;
    barrier.dstAccessMask = destinationAccess;
    vkCmdPipelineBarrier(commandBuffer, sourceStages, destinationStages, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// A copy of a staged transfer waits for the work submitted before it, which may use the same bytes (a
// queue submission orders nothing by itself, and a fence wait on the host makes no device write visible
// to a later command).
void waitForEarlierWork(VkCommandBuffer commandBuffer)
{
    recordMemoryBarrier(commandBuffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT,
                        VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
}

// Whatever is submitted later sees the bytes a copy wrote.
void madeVisibleToLaterWork(VkCommandBuffer commandBuffer)
{
    recordMemoryBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
}

// The host reads the staging memory once the list has finished.
void madeVisibleToHost(VkCommandBuffer commandBuffer)
{
    recordMemoryBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
}

} // namespace

// Rounds up by filling every bit below the highest one. For 5, n - 1 is binary 100, the shifts
// fill it to 111, and 7 + 1 gives 8. Starting from n - 1 keeps exact powers: 4 becomes 3 and comes
// back as 4.
uint64_t nextPowerOfTwo(uint64_t n)
{
    if (n <= 1)
        return 1;
    // The largest power of two in 64 bits is 2^63, so a larger n has no answer.
    // ensureStagingCapacity() notices the 0 by comparing the capacity with the size.
    if (n > (uint64_t{1} << 63))
        return 0;
    uint64_t value = n - 1;
    for (unsigned shift = 1; shift < 64; shift *= 2)
        value |= value >> shift;
    return value + 1;
}

// When an allocation fails, the pool stays with the caller, who has to destroy it; buffers
// allocated before the failing one are freed with it. A pool that could not be made comes back
// null.
bool createTransientCommandBuffers(VkDevice device, uint32_t queueFamily, VkCommandPool& pool,
                                   std::initializer_list<VkCommandBuffer*> commandBuffers)
{
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = queueFamily;
    if (vkCreateCommandPool(device, &poolInfo, nullptr, &pool) != VK_SUCCESS) {
        pool = VK_NULL_HANDLE;
        return false;
    }
    VkCommandBufferAllocateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    bufferInfo.commandPool = pool;
    bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    bufferInfo.commandBufferCount = 1;
    for (VkCommandBuffer* commandBuffer : commandBuffers) {
        if (vkAllocateCommandBuffers(device, &bufferInfo, commandBuffer) != VK_SUCCESS) {
            *commandBuffer = VK_NULL_HANDLE;
            return false;
        }
    }
    return true;
}

VkResult beginOneOffRecording(VkCommandBuffer commandBuffer)
{
    VkCommandBufferInheritanceInfo inheritance{};
    inheritance.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
    VkCommandBufferBeginInfo beginInfo{};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // Vulkan reads the inheritance info only for secondary command buffers; the ones allocated
    // above are primary.
    beginInfo.pInheritanceInfo = &inheritance;
    return vkBeginCommandBuffer(commandBuffer, &beginInfo);
}

// --- KVkSetupCommandList ------------------------------------------------------------------------------

KVkSetupCommandList::KVkSetupCommandList(KVkDevice* owner) : device(owner) {}

bool KVkSetupCommandList::createCommandObjects()
{
    const VkDevice vkDevice = device->device;
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (!createTransientCommandBuffers(vkDevice, queueOf(commandQueue).queueFamilyIndex, commandPool,
                                       {&commandBuffer}) ||
        vkCreateFence(vkDevice, &fenceInfo, nullptr, &fence) != VK_SUCCESS) {
        // Cleared first so that releaseCommandPool() does not destroy a fence that was never made.
        // It still destroys the pool if there is one, and the command buffer with it.
        commandBuffer = VK_NULL_HANDLE;
        fence = VK_NULL_HANDLE;
        releaseCommandPool();
        return false;
    }
    return true;
}

bool KVkSetupCommandList::beginRecording()
{
    if (beginOneOffRecording(commandBuffer) == VK_SUCCESS)
        return true;
    // Start over with new objects at the next use.
    releaseCommandPool();
    return false;
}

bool KVkSetupCommandList::beginCommands()
{
    // A null command buffer means that there are no objects, at first use or after
    // releaseCommandPool().
    if (!commandBuffer)
        return createCommandObjects() && beginRecording();
    // The pool was made without the flag that lets single buffers be reset, so
    // vkBeginCommandBuffer cannot reuse a recorded one by itself; resetting the pool makes it
    // ready. The GPU must be done with it by then.
    if (vkResetCommandPool(device->device, commandPool, 0) != VK_SUCCESS)
        return false;
    return beginRecording();
}

bool KVkSetupCommandList::submitAndWait()
{
    if (vkEndCommandBuffer(commandBuffer) != VK_SUCCESS)
        return false;
    VkSubmitInfo submitInfo{};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.commandBufferCount = 1;
    submitInfo.pCommandBuffers = &commandBuffer;
    // After a failed submission nothing would signal the fence, so the endless wait below must not
    // be reached.
    if (queueOf(commandQueue).submit(1, &submitInfo, fence) != VK_SUCCESS)
        return false;
    // Waiting on the list's own fence leaves the queue free for other threads meanwhile.
    const VkResult waited = vkWaitForFences(device->device, 1, &fence, VK_TRUE, std::numeric_limits<uint64_t>::max());
    const VkResult reset = vkResetFences(device->device, 1, &fence);
    return waited == VK_SUCCESS && reset == VK_SUCCESS;
}

// The image must already be in usageMode, as no barrier is recorded here. Vulkan clears in the
// transfer destination or the general layout, so the mode has to map to one of these, as
// COPY_DESTINATION does.
bool KVkSetupCommandList::clearColorImage(VkImage image, const VkImageSubresourceRange& range, kavo_texture_usage_mask,
                                          kavo_texture_usage_mask usageMode, const VkClearColorValue& color)
{
    vkCmdClearColorImage(commandBuffer, image, usageModeToImageLayout(usageMode), &color, 1, &range);
    // Recording reports no error by itself; one shows up in the result of vkEndCommandBuffer,
    // which submitAndWait() checks.
    return true;
}

bool KVkSetupCommandList::clearDepthStencilImage(VkImage image, const VkImageSubresourceRange& range,
                                                 kavo_texture_usage_mask, kavo_texture_usage_mask usageMode,
                                                 const VkClearDepthStencilValue& value)
{
    vkCmdClearDepthStencilImage(commandBuffer, image, usageModeToImageLayout(usageMode), &value, 1, &range);
    return true;
}

bool KVkSetupCommandList::setImageUsageMode(VkImage image, kavo_texture_usage_mask textureUsage,
                                            kavo_texture_usage_mask sourceMode, kavo_texture_usage_mask destinationMode,
                                            const VkImageSubresourceRange& range)
{
    recordImageUsageChange(commandBuffer, image, range, textureUsage, sourceMode, destinationMode);
    return true;
}

// Destroying the pool frees its command buffer too, so that handle is only cleared. The null
// handles make a second call do no further destruction and tell beginCommands() to create new
// objects.
void KVkSetupCommandList::releaseCommandPool()
{
    // The diagnostics printed so far come out before the teardown's.
    std::fflush(stdout);
    if (fence)
        vkDestroyFence(device->device, fence, nullptr);
    if (commandPool)
        vkDestroyCommandPool(device->device, commandPool, nullptr);
    fence = VK_NULL_HANDLE;
    commandPool = VK_NULL_HANDLE;
    commandBuffer = VK_NULL_HANDLE;
}

// --- KVkStagingCommandList ----------------------------------------------------------------------------

KVkStagingCommandList::KVkStagingCommandList(KVkDevice* owner, kavo_heap_type kind)
    : KVkSetupCommandList(owner), stagingKind(kind)
{
}

// Grows the staging buffer and never shrinks it. The old contents are not carried over, so the
// call must come before anything is written through stagingPointer.
bool KVkStagingCommandList::ensureStagingCapacity(uint64_t size)
{
    if (stagingCapacity < size) {
        const uint64_t capacity = std::max(nextPowerOfTwo(size), minimumStagingCapacity);
        // The old buffer goes first, so the two never take up memory together. If the new one
        // cannot be made, the capacity stays 0 and a later call tries again.
        destroyStagingBuffer();
        if (capacity < size || !createStagingBuffer(capacity))
            return false;
    }
    return true;
}

bool KVkStagingCommandList::createStagingBuffer(uint64_t size)
{
    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = size;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VmaAllocationCreateInfo allocationInfo{};
    allocationInfo.usage = KVkBuffer::mapHeapTypeToMemoryUsage(stagingKind);
    allocationInfo.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
    // Coherent memory spares the flush and invalidate calls that host access would otherwise need.
    allocationInfo.requiredFlags = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    const VmaAllocator allocator = device->sharedContext->memoryAllocator;
    if (vmaCreateBuffer(allocator, &bufferInfo, &allocationInfo, &stagingBuffer, &stagingAllocation, nullptr) !=
        VK_SUCCESS)
        return false;
    // The mapped flag already keeps the memory mapped. VMA counts mappings, so this one adds its
    // own, and destroyStagingBuffer() gives it back with a single unmap.
    if (vmaMapMemory(allocator, stagingAllocation, &stagingPointer) != VK_SUCCESS) {
        vmaDestroyBuffer(allocator, stagingBuffer, stagingAllocation);
        stagingBuffer = VK_NULL_HANDLE;
        stagingAllocation = nullptr;
        stagingPointer = nullptr;
        return false;
    }
    // Only a buffer that exists and is mapped counts as capacity.
    stagingCapacity = size;
    return true;
}

void KVkStagingCommandList::destroyStagingBuffer()
{
    if (stagingAllocation) {
        const VmaAllocator allocator = device->sharedContext->memoryAllocator;
        vmaUnmapMemory(allocator, stagingAllocation);
        vmaDestroyBuffer(allocator, stagingBuffer, stagingAllocation);
    }
    stagingBuffer = VK_NULL_HANDLE;
    stagingAllocation = nullptr;
    stagingPointer = nullptr;
    stagingCapacity = 0;
}

bool KVkStagingCommandList::copyStagingToBuffer(VkBuffer buffer, uint64_t offset, uint64_t size)
{
    // The fields are source offset, destination offset and size. Staging data starts at byte 0:
    // with offset 256 and size 64, staging bytes 0 to 63 go to buffer bytes 256 to 319.
    const VkBufferCopy region{0, offset, size};
    waitForEarlierWork(commandBuffer);
    vkCmdCopyBuffer(commandBuffer, stagingBuffer, buffer, 1, &region);
    madeVisibleToLaterWork(commandBuffer);
    return true;
}

bool KVkStagingCommandList::copyBufferToStaging(VkBuffer buffer, uint64_t offset, uint64_t size)
{
    // Here the offset is on the source side, and the bytes land at the start of the staging
    // buffer.
    const VkBufferCopy region{offset, 0, size};
    waitForEarlierWork(commandBuffer);
    vkCmdCopyBuffer(commandBuffer, buffer, stagingBuffer, 1, &region);
    madeVisibleToHost(commandBuffer);
    return true;
}

bool KVkStagingCommandList::copyStagingToImage(VkImage image, const VkBufferImageCopy& region)
{
    // An image resting in the transfer layout gets no layout barrier around the copy: the memory
    // barriers order it against the work before and after all the same.
    waitForEarlierWork(commandBuffer);
    // The image must be in the transfer destination layout by now, and region.bufferOffset counts
    // from the start of the staging buffer.
    vkCmdCopyBufferToImage(commandBuffer, stagingBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    madeVisibleToLaterWork(commandBuffer);
    return true;
}

bool KVkStagingCommandList::copyImageToStaging(VkImage image, const VkBufferImageCopy& region)
{
    waitForEarlierWork(commandBuffer);
    // The image must be in the transfer source layout, which setImageUsageMode() to COPY_SOURCE
    // gives it.
    vkCmdCopyImageToBuffer(commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, stagingBuffer, 1, &region);
    madeVisibleToHost(commandBuffer);
    return true;
}

} // namespace KavoVulkan

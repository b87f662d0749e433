/*
 * Puts work on one VkQueue and turns Vulkan's results into kavo error codes. Calls from the
 * application check their argument for null first; lists and fences to be run or signalled must
 * also belong to this queue's device. Submissions, idle waits and presentations then go through
 * submit, waitIdle and present, which share one mutex. The device is held by a weak reference, so
 * its queue lists and the queues do not keep each other alive.
 */
#include "command_queue.hpp"

#include "command_list.hpp"
#include "device.hpp"
#include "fence.hpp"

namespace KavoVulkan {

kavo::ref<kavo::command_queue> KVkCommandQueue::create(const kavo::ref<kavo::device>& device, uint32_t familyIndex,
                                                       uint32_t queueIndex, VkQueue queue, QueueType queueType)
{
    return kavo::newObject<KVkCommandQueue>(device, familyIndex, queueIndex, queue, queueType);
}

KVkCommandQueue::KVkCommandQueue(const kavo::ref<kavo::device>& owner, uint32_t family, uint32_t index,
                                 VkQueue vkQueue, QueueType type)
    : device(owner), queueFamilyIndex(family), queueIndex(index), queue(vkQueue), queueType(type)
{
}

VkResult KVkCommandQueue::submit(uint32_t submitCount, const VkSubmitInfo* submits, VkFence fence)
{
    // std::mutex is not recursive: a thread that already holds this queue's lock() must not call
    // submit, waitIdle or present, or it blocks on itself.
    std::lock_guard guard(mutex);
    return vkQueueSubmit(queue, submitCount, submits, fence);
}

VkResult KVkCommandQueue::waitIdle()
{
    std::lock_guard guard(mutex);
    return vkQueueWaitIdle(queue);
}

VkResult KVkCommandQueue::present(PFN_vkQueuePresentKHR queuePresent, const VkPresentInfoKHR* presentInfo)
{
    std::lock_guard guard(mutex);
    return queuePresent(queue, presentInfo);
}

bool KVkCommandQueue::supportsPresentation(VkSurfaceKHR surface) const
{
    // The strong reference lasts until the function returns, so the device and the entry point
    // loaded into it cannot go away during the query.
    const kavo::ref<kavo::device> owner = device.lock();
    if (!owner)
        return false;
    const KVkDevice& vk = *owner.as<KVkDevice>();
    VkBool32 supported = VK_FALSE;
    return vk.vkGetPhysicalDeviceSurfaceSupportKHR(vk.physicalDevice, queueFamilyIndex, surface, &supported) ==
               VK_SUCCESS &&
           supported == VK_TRUE;
}

kavo_error_code KVkCommandQueue::addCommandList(const kavo::ref<kavo::command_list>& commandList)
{
    if (!commandList)
        return KAVO_NULL_ARGUMENT;
    const KVkCommandList& list = *commandList.as<KVkCommandList>();
    // Bundles run inside other lists only; a list of another device or family cannot run here.
    if (list.isBundle() || list.queueFamilyIndex != queueFamilyIndex || list.device.record() != device.record())
        return KAVO_INVALID_ARGUMENT;
    if (!list.isClosed())
        return KAVO_INVALID_STATE;
    VkSubmitInfo submitInfo{};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.commandBufferCount = 1;
    // A named local, because the submit info holds its address, which must stay valid until submit
    // returns.
    const VkCommandBuffer commandBuffer = list.handle();
    submitInfo.pCommandBuffers = &commandBuffer;
    // Submitted without a fence, so success means only that the queue accepted the list, not that
    // it has run. The caller learns of completion from finishQueueExecution or a fence signalled
    // afterwards.
    return submit(1, &submitInfo, VK_NULL_HANDLE) == VK_SUCCESS ? KAVO_SUCCESS : KAVO_FAILED;
}

kavo_error_code KVkCommandQueue::finishQueueExecution()
{
    return waitIdle() == VK_SUCCESS ? KAVO_SUCCESS : KAVO_FAILED;
}

kavo_error_code KVkCommandQueue::signalFence(const kavo::ref<kavo::fence>& fence)
{
    if (!fence)
        return KAVO_NULL_ARGUMENT;
    KVkFence& signalled = *fence.as<KVkFence>();
    if (signalled.device.record() != device.record())
        return KAVO_INVALID_ARGUMENT;
    return signalled.signal(*this);
}

// The queue cannot wait for a fence on this backend: fences are waited on by the client.
kavo_error_code KVkCommandQueue::waitFence(const kavo::ref<kavo::fence>& fence)
{
    return fence ? KAVO_NOT_SUPPORTED : KAVO_NULL_ARGUMENT;
}

} // namespace KavoVulkan

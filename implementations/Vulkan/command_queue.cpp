#include "command_queue.hpp"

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

kavo_error_code KVkCommandQueue::addCommandList(const kavo::ref<kavo::command_list>&) { return KAVO_NOT_IMPLEMENTED; }
kavo_error_code KVkCommandQueue::finishQueueExecution() { return KAVO_NOT_IMPLEMENTED; }
kavo_error_code KVkCommandQueue::signalFence(const kavo::ref<kavo::fence>&) { return KAVO_NOT_IMPLEMENTED; }
kavo_error_code KVkCommandQueue::waitFence(const kavo::ref<kavo::fence>&) { return KAVO_NOT_IMPLEMENTED; }

} // namespace KavoVulkan

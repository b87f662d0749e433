// One Vulkan queue of the device. Every submission, idle wait and presentation on its VkQueue, from the
// queue object itself, the device's implicit lists or a swap chain, goes through the helpers below,
// which hold the queue's lock: Vulkan requires that no two threads use one VkQueue at the same time.
#pragma once

#include "kavo_interfaces.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>

namespace KavoVulkan {

enum class QueueType : int32_t { graphics = 0, compute = 1, transfer = 2 };

class KVkCommandQueue : public kavo::command_queue {
public:
    static kavo::ref<kavo::command_queue> create(const kavo::ref<kavo::device>& device, uint32_t familyIndex,
                                                 uint32_t queueIndex, VkQueue queue, QueueType queueType);

    KVkCommandQueue(const kavo::ref<kavo::device>& owner, uint32_t family, uint32_t index, VkQueue vkQueue,
                    QueueType type);

    // vkQueueSubmit under the queue's lock.
    VkResult submit(uint32_t submitCount, const VkSubmitInfo* submits, VkFence fence);
    // vkQueueWaitIdle under the queue's lock (other threads' submissions wait meanwhile).
    VkResult waitIdle();
    // vkQueuePresentKHR through the given entry point, under the queue's lock.
    VkResult present(PFN_vkQueuePresentKHR queuePresent, const VkPresentInfoKHR* presentInfo);
    // Whether the queue's family can present to the surface; false once the device is gone or when
    // Vulkan cannot tell.
    bool supportsPresentation(VkSurfaceKHR surface) const;
    // The queue's lock, for work that must exclude every use of the queue (vkDeviceWaitIdle).
    std::mutex& lock() { return mutex; }

    // kavo::command_queue. A submitted list must be closed (else KAVO_INVALID_STATE), no bundle, and of
    // this queue's device and family (else KAVO_INVALID_ARGUMENT); the queue keeps no reference to it, so
    // the caller keeps it until the GPU has run it. A fence of another device is refused the same way.
    kavo_error_code addCommandList(const kavo::ref<kavo::command_list>& commandList) override;
    kavo_error_code finishQueueExecution() override;
    kavo_error_code signalFence(const kavo::ref<kavo::fence>& fence) override;
    kavo_error_code waitFence(const kavo::ref<kavo::fence>& fence) override;

    kavo::weak_reference<kavo::device> device;
    uint32_t queueFamilyIndex;
    uint32_t queueIndex;
    VkQueue queue;
    QueueType queueType;

private:
    std::mutex mutex;
};

} // namespace KavoVulkan

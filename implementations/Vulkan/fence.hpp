// Fences: what the client waits on for the work a queue ran before the fence's signal. Each signal goes
// to a VkFence that is neither pending nor signalled: signalling again while a signal is outstanding
// replaces it (the wait then waits for the newer), and a VkFence still pending is set aside until the
// GPU has passed it. Destruction waits for every signal still pending.
#pragma once

#include "device_handle.hpp"
#include "kavo_interfaces.hpp"

#include <vulkan/vulkan.h>

#include <mutex>
#include <vector>

namespace KavoVulkan {

class KVkCommandQueue;

class KVkFence : public kavo::fence {
public:
    // Empty when Vulkan makes no fence.
    static kavo::ref<kavo::fence> create(const kavo::ref<kavo::device>& device);

    KVkFence(kavo::ref<kavo::device> owner, FenceHandle vulkanFence);
    ~KVkFence() override;

    // Waits for the outstanding signal and takes it back; KAVO_SUCCESS at once when there is none,
    // KAVO_FAILED when Vulkan fails.
    kavo_error_code waitOnClient() override;

    // The queue's signal: a submission of no work with a VkFence of this fence's, under the queue's
    // lock. KAVO_FAILED, with the earlier signal given up, when Vulkan fails.
    kavo_error_code signal(KVkCommandQueue& queue);

    kavo::ref<kavo::device> device;

private:
    // A VkFence neither pending nor signalled for the next signal: the current one, reset when the GPU
    // has passed it, or a new one with the current set aside. Null when Vulkan fails.
    VkFence fenceForSignal();
    // Destroys the set-aside fences the GPU has passed.
    void releasePassedFences();

    VkDevice vkDevice;
    std::mutex mutex;
    FenceHandle current;
    bool outstanding = false;          // current was submitted and no client wait has taken it back
    std::vector<FenceHandle> setAside; // replaced while still pending
};

} // namespace KavoVulkan

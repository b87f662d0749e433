/*
 * Lets a client signal a fence from a queue and wait on it, over VkFences that are reused or
 * replaced. signal() asks fenceForSignal() for a free one, submits it through the queue and marks
 * current outstanding; waitOnClient() blocks on it and resets it, which clears the mark. Both hold
 * the same mutex, which guards current, outstanding and setAside together.
 */
#include "fence.hpp"

#include "command_queue.hpp"
#include "device.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace KavoVulkan {

namespace {

constexpr uint64_t noTimeLimit = std::numeric_limits<uint64_t>::max();

VkFence createUnsignalledFence(VkDevice device)
{
    VkFenceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence vulkanFence = VK_NULL_HANDLE;
    return vkCreateFence(device, &info, nullptr, &vulkanFence) == VK_SUCCESS ? vulkanFence : VK_NULL_HANDLE;
}

} // namespace

kavo::ref<kavo::fence> KVkFence::create(const kavo::ref<kavo::device>& device)
{
    if (!device)
        return {};
    const VkDevice vkDevice = device.as<KVkDevice>()->device;
    const VkFence vulkanFence = createUnsignalledFence(vkDevice);
    if (vulkanFence == VK_NULL_HANDLE)
        return {};
    return kavo::newObject<KVkFence>(device, FenceHandle(vkDevice, vulkanFence));
}

KVkFence::KVkFence(kavo::ref<kavo::device> owner, FenceHandle vulkanFence)
    : device(std::move(owner)), vkDevice(device.as<KVkDevice>()->device), current(std::move(vulkanFence))
{
}

KVkFence::~KVkFence()
{
    // A VkFence may not go while a submission still signals it.
    std::vector<VkFence> pending;
    for (const FenceHandle& vulkanFence : setAside)
        pending.push_back(vulkanFence.get());
    // Without an outstanding signal nothing will signal current, and a wait on it without a time
    // limit would not return.
    if (outstanding)
        pending.push_back(current.get());
    if (!pending.empty())
        vkWaitForFences(vkDevice, static_cast<uint32_t>(pending.size()), pending.data(), VK_TRUE, noTimeLimit);
}

void KVkFence::releasePassedFences()
{
    setAside.erase(std::remove_if(
                       setAside.begin(), setAside.end(),
                       [this](const FenceHandle& vulkanFence) {
                           // Not ready and error results alike keep the handle, so a fence goes
                           // here only once it is known to have signalled.
                           return vkGetFenceStatus(vkDevice, vulkanFence.get()) == VK_SUCCESS;
                       }),
                   setAside.end());
}

VkFence KVkFence::fenceForSignal()
{
    releasePassedFences();
    if (!outstanding)
        return current.get();
    VkFence vulkanFence = current.get();
    if (vkGetFenceStatus(vkDevice, vulkanFence) == VK_SUCCESS) {
        // Passed: the same VkFence serves again once reset.
        if (vkResetFences(vkDevice, 1, &vulkanFence) != VK_SUCCESS)
            return VK_NULL_HANDLE;
        outstanding = false;
        return vulkanFence;
    }
    // Two signals in a row with the GPU behind: the first VkFence moves to setAside and the second
    // signal gets the fresh one. The fresh one is made before current is moved, so a failure
    // leaves current and outstanding as they were.
    FenceHandle fresh(vkDevice, createUnsignalledFence(vkDevice));
    if (!fresh)
        return VK_NULL_HANDLE;
    setAside.push_back(std::move(current));
    current = std::move(fresh);
    outstanding = false;
    return current.get();
}

kavo_error_code KVkFence::signal(KVkCommandQueue& queue)
{
    std::lock_guard guard(mutex);
    const VkFence vulkanFence = fenceForSignal();
    if (vulkanFence == VK_NULL_HANDLE || queue.submit(0, nullptr, vulkanFence) != VK_SUCCESS)
        return KAVO_FAILED;
    // After a failed submission the mark stays false, so a later wait returns at once.
    outstanding = true;
    return KAVO_SUCCESS;
}

kavo_error_code KVkFence::waitOnClient()
{
    // The mutex stays held for the whole wait, so a signal() on another thread blocks until this
    // returns.
    std::lock_guard guard(mutex);
    if (!outstanding)
        return KAVO_SUCCESS;
    const VkFence vulkanFence = current.get();
    // A signalled VkFence that could not be reset stays outstanding: it is never submitted again as it is.
    if (vkWaitForFences(vkDevice, 1, &vulkanFence, VK_TRUE, noTimeLimit) != VK_SUCCESS ||
        vkResetFences(vkDevice, 1, &vulkanFence) != VK_SUCCESS)
        return KAVO_FAILED;
    outstanding = false;
    return KAVO_SUCCESS;
}

} // namespace KavoVulkan

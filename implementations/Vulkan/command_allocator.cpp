/*
 * Makes a Vulkan command pool on the family of a given queue and wraps it in an allocator object,
 * which owns the pool through its handle. Each reset of the pool also raises a counter, which
 * command lists compare with the value they saw when they began recording.
 */
#include "command_allocator.hpp"

#include "command_queue.hpp"
#include "device.hpp"

#include <utility>

namespace KavoVulkan {

kavo::ref<kavo::command_allocator> KVkCommandAllocator::create(const kavo::ref<kavo::device>& device,
                                                               kavo_command_list_kind kind,
                                                               const kavo::ref<kavo::command_queue>& queue)
{
    if (!device || !queue)
        return {};
    const VkDevice vkDevice = device.as<KVkDevice>()->device;
    const uint32_t family = queue.as<KVkCommandQueue>()->queueFamilyIndex;
    VkCommandPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Lists reset their own buffer with vkResetCommandBuffer, which Vulkan permits only for pools
    // made with this flag; without it the whole pool would have to be reset together.
    info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    info.queueFamilyIndex = family;
    VkCommandPool pool = VK_NULL_HANDLE;
    if (vkCreateCommandPool(vkDevice, &info, nullptr, &pool) != VK_SUCCESS)
        return {};
    return kavo::newObject<KVkCommandAllocator>(device, kind, family, CommandPoolHandle(vkDevice, pool));
}

KVkCommandAllocator::KVkCommandAllocator(kavo::ref<kavo::device> owner, kavo_command_list_kind listKind,
                                         uint32_t family, CommandPoolHandle pool)
    : device(std::move(owner)), kind(listKind), queueFamilyIndex(family), commandPool(std::move(pool))
{
}

kavo_error_code KVkCommandAllocator::resetCommandAllocator()
{
    // Every buffer of the pool has lost its recording, also when the reset failed half way.
    ++resets;
    return vkResetCommandPool(device.as<KVkDevice>()->device, commandPool.get(), 0) == VK_SUCCESS ? KAVO_SUCCESS
                                                                                                  : KAVO_FAILED;
}

} // namespace KavoVulkan

// Command allocators: one VkCommandPool on the queue family of the queue they were made for, from which
// command lists take their command buffers. Resetting the allocator resets every buffer taken from it:
// lists count the resets, so that a list whose buffer was reset under it records nothing until it is
// reset itself.
#pragma once

#include "device_handle.hpp"
#include "kavo_interfaces.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>

namespace KavoVulkan {

class KVkCommandAllocator : public kavo::command_allocator {
public:
    // Empty without a queue or when Vulkan makes no pool.
    static kavo::ref<kavo::command_allocator> create(const kavo::ref<kavo::device>& device, kavo_command_list_kind kind,
                                                     const kavo::ref<kavo::command_queue>& queue);

    KVkCommandAllocator(kavo::ref<kavo::device> owner, kavo_command_list_kind listKind, uint32_t family,
                        CommandPoolHandle pool);

    // vkResetCommandPool; KAVO_FAILED when Vulkan fails.
    kavo_error_code resetCommandAllocator() override;

    VkCommandPool pool() const { return commandPool.get(); }
    // How many times the pool was reset; a list begun before the last reset has lost its recording.
    uint64_t resetCount() const { return resets; }

    kavo::ref<kavo::device> device;
    kavo_command_list_kind kind;
    uint32_t queueFamilyIndex;

private:
    CommandPoolHandle commandPool;
    uint64_t resets = 0;
};

} // namespace KavoVulkan

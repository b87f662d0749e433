// The Vulkan command queue's submissions: what it refuses before reaching Vulkan (lists still open,
// bundles, lists of another family or device, fences of another device) and its idle wait.
#include "command_queue.hpp"
#include "recording.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace KavoVulkanTest;

class VulkanCommandQueue : public VulkanRecordingTest {};

TEST_F(VulkanCommandQueue, SubmissionsTheQueueRefuses)
{
    const owned<kavo::command_list> open = list();
    EXPECT_EQ(kavoAddCommandList(queue.handle(), nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoAddCommandList(queue.handle(), open.handle()), KAVO_INVALID_STATE);

    // This machine has one queue family: the check of another family is made on a queue object that
    // claims one, which never reaches Vulkan.
    const KavoVulkan::KVkCommandQueue& own = *queue.as<KavoVulkan::KVkCommandQueue>();
    const owned<kavo::command_queue> otherFamily = KavoVulkan::KVkCommandQueue::create(
        device.reference(), own.queueFamilyIndex + 1, 0, own.queue, KavoVulkan::QueueType::graphics);
    ASSERT_EQ(kavoCloseCommandList(open.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoAddCommandList(otherFamily.handle(), open.handle()), KAVO_INVALID_ARGUMENT);

    // A list and a fence of another device.
    opened_device second;
    ASSERT_NE(second.handle(), nullptr);
    {
        const owned<kavo::command_queue> secondQueue =
            adopt<kavo::command_queue>(kavoGetDefaultCommandQueue(second.handle()));
        EXPECT_EQ(kavoAddCommandList(secondQueue.handle(), open.handle()), KAVO_INVALID_ARGUMENT);
        EXPECT_EQ(kavoSignalFence(secondQueue.handle(), fence.handle()), KAVO_INVALID_ARGUMENT);
    }
    second.close();

    EXPECT_EQ(kavoAddCommandList(queue.handle(), open.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoFinishQueueExecution(queue.handle()), KAVO_SUCCESS);
}

// Threads that submit to one queue and signal their fences while the device's implicit lists submit
// to it too: the queue's lock keeps them apart (the layer reports any use of a VkQueue from two threads
// at once).
TEST_F(VulkanCommandQueue, ThreadsSubmitAndSignalTogether)
{
    constexpr int rounds = 40;
    const color_target target = colorTarget(device.handle(), 16, 8);
    const owned<kavo::pipeline_state> drawing = pipeline();
    std::atomic<int> failures{0};
    auto submitter = [&](kavo_command_allocator* from) {
        const owned<kavo::fence> own = adopt<kavo::fence>(kavoCreateFence(device.handle()));
        const owned<kavo::command_list> recorded = adopt<kavo::command_list>(
            kavoCreateCommandList(device.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, from, nullptr));
        for (int round = 0; round < rounds; ++round) {
            if (round != 0 && kavoResetCommandList(recorded.handle(), from, nullptr) != KAVO_SUCCESS)
                ++failures;
            if (kavoMemoryBarrier(recorded.handle(), 0x10000, 0x10000, 0x18000, 0x18000) != KAVO_SUCCESS ||
                kavoCloseCommandList(recorded.handle()) != KAVO_SUCCESS ||
                kavoAddCommandList(queue.handle(), recorded.handle()) != KAVO_SUCCESS ||
                kavoSignalFence(queue.handle(), own.handle()) != KAVO_SUCCESS ||
                kavoWaitOnClient(own.handle()) != KAVO_SUCCESS)
                ++failures;
        }
    };
    const owned<kavo::command_allocator> second = adopt<kavo::command_allocator>(
        kavoCreateCommandAllocator(device.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, queue.handle()));
    std::thread first(submitter, allocator.handle());
    std::thread other(submitter, second.handle());
    std::vector<pixel> texels(16 * 8, pixel{1, 2, 3, 4});
    for (int round = 0; round < rounds; ++round)
        if (kavoUploadTextureData(target.texture.handle(), 0, 0, 64, 512, texels.data()) != KAVO_SUCCESS ||
            kavoFinishQueueExecution(queue.handle()) != KAVO_SUCCESS)
            ++failures;
    first.join();
    other.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace

// The Vulkan command queue's submissions: what it refuses before reaching Vulkan (lists still open,
// bundles, lists of another family or device, fences of another device) and its idle wait.
#include "command_queue.hpp"
#include "recording.hpp"

#include <gtest/gtest.h>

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

} // namespace

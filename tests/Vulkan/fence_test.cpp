// Vulkan fences and the queue's signals: waits without a signal, signals replaced while pending, waits
// repeated, and fences released while their signal is pending. The validation layer knows which
// submissions a fence wait proves finished, so a wait that returned too early, a VkFence submitted twice
// or one destroyed while pending would be reported.
#include "fence.hpp"
#include "recording.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace KavoVulkanTest;

class VulkanFence : public VulkanRecordingTest {
protected:
    void SetUp() override
    {
        VulkanRecordingTest::SetUp();
        target = colorTarget(device.handle(), 512, 512);
        drawing = pipeline();
    }
    void TearDown() override
    {
        target = {};
        drawing.reset();
        VulkanRecordingTest::TearDown();
    }
    // A closed list that keeps the GPU busy for a while: many instances of a triangle over the target.
    owned<kavo::command_list> busyList()
    {
        owned<kavo::command_list> made = list();
        recordLeftHalf(made.handle(), target.pass.handle(), target.framebuffer.handle(), drawing.handle(), 512, 512,
                       400);
        EXPECT_EQ(kavoCloseCommandList(made.handle()), KAVO_SUCCESS);
        return made;
    }
    // Submits both, each followed by a signal of the fence: the second signal comes while the first is
    // still pending.
    void submitSignallingAfterEach(const owned<kavo::command_list>& first, const owned<kavo::command_list>& second)
    {
        ASSERT_EQ(kavoAddCommandList(queue.handle(), first.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoSignalFence(queue.handle(), fence.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoAddCommandList(queue.handle(), second.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoSignalFence(queue.handle(), fence.handle()), KAVO_SUCCESS);
    }

    color_target target;
    owned<kavo::pipeline_state> drawing;
};

TEST_F(VulkanFence, NeverSignalledAnswersAtOnce)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kavoWaitOnClient(fence.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoWaitOnClient(fence.handle()), KAVO_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(VulkanFence, WaitedTwiceTheSecondWaitAnswersAtOnce)
{
    const owned<kavo::command_list> busy = busyList();
    ASSERT_EQ(kavoAddCommandList(queue.handle(), busy.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoSignalFence(queue.handle(), fence.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoWaitOnClient(fence.handle()), KAVO_SUCCESS);
    // The list is done: resetting it while it ran would be reported.
    EXPECT_EQ(kavoResetCommandList(busy.handle(), allocator.handle(), nullptr), KAVO_SUCCESS);
    EXPECT_EQ(kavoWaitOnClient(fence.handle()), KAVO_SUCCESS);
}

// A second signal while the first is pending replaces it: the wait waits for the work before the second.
TEST_F(VulkanFence, SignalledTwiceTheWaitWaitsForTheNewer)
{
    const owned<kavo::command_list> first = busyList();
    const owned<kavo::command_list> second = busyList();
    submitSignallingAfterEach(first, second);
    EXPECT_EQ(kavoWaitOnClient(fence.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoResetCommandList(second.handle(), allocator.handle(), nullptr), KAVO_SUCCESS);
    EXPECT_EQ(kavoResetCommandList(first.handle(), allocator.handle(), nullptr), KAVO_SUCCESS);
}

// Signalled again once the first signal has passed (the queue is idle): its VkFence serves again.
TEST_F(VulkanFence, SignalledAgainAfterTheFirstPassed)
{
    ASSERT_EQ(kavoSignalFence(queue.handle(), fence.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoFinishQueueExecution(queue.handle()), KAVO_SUCCESS);
    const owned<kavo::command_list> busy = busyList();
    ASSERT_EQ(kavoAddCommandList(queue.handle(), busy.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoSignalFence(queue.handle(), fence.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoWaitOnClient(fence.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoResetCommandList(busy.handle(), allocator.handle(), nullptr), KAVO_SUCCESS);
}

// Released with its signal pending (twice over), the fence waits for it before its VkFences go.
TEST_F(VulkanFence, ReleasedWhilePendingWaitsFirst)
{
    const owned<kavo::command_list> first = busyList();
    const owned<kavo::command_list> second = busyList();
    submitSignallingAfterEach(first, second);
    fence.reset();
    // Both lists are known to be done now: resetting them would be reported otherwise.
    EXPECT_EQ(kavoResetCommandList(first.handle(), allocator.handle(), nullptr), KAVO_SUCCESS);
    EXPECT_EQ(kavoResetCommandList(second.handle(), allocator.handle(), nullptr), KAVO_SUCCESS);
}

TEST_F(VulkanFence, QueueSideWaitsAreNotSupported)
{
    EXPECT_EQ(kavoWaitFence(queue.handle(), fence.handle()), KAVO_NOT_SUPPORTED);
    EXPECT_EQ(kavoWaitFence(queue.handle(), nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoSignalFence(queue.handle(), nullptr), KAVO_NULL_ARGUMENT);
}

} // namespace

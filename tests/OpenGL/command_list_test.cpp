// Command lists, the queue and fences on the real driver: recording rules, submission and waits.
#include "command_list.hpp"
#include "command_queue.hpp"
#include "fence.hpp"
#include "opened_device.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using KavoGLTest::opened_device;

// Owns a device, its default queue, an allocator and the lists made by newList. The order of the
// members matters: queue and allocator are created from the opened device, and the allocator also
// takes the queue. The destructor's body releases the handles before the members are destroyed, so
// the device is still open at that point.
struct list_fixture {
    opened_device opened;
    kavo_command_queue* queue = kavoGetDefaultCommandQueue(opened.handle());
    kavo_command_allocator* allocator = kavoCreateCommandAllocator(opened.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, queue);

    // The fixture keeps the handle and releases it at the end, so a test must not release such a
    // list itself. Tests that need to do so call kavoCreateCommandList directly.
    kavo_command_list* newList(kavo_command_list_kind kind = KAVO_COMMAND_LIST_TYPE_DIRECT)
    {
        kavo_command_list* list = kavoCreateCommandList(opened.handle(), kind, allocator, nullptr);
        lists.push_back(list);
        return list;
    }
    // Gives access to the GL object behind a handle without adding a reference; the pointer is
    // good as long as the list lives.
    KavoGL::GLCommandList* glList(kavo_command_list* list)
    {
        return static_cast<KavoGL::GLCommandList*>(kavo::recordOf(list)->implementation());
    }
    ~list_fixture()
    {
        for (kavo_command_list* list : lists)
            kavoReleaseCommandList(list);
        kavoReleaseCommandAllocator(allocator);
        kavoReleaseCommandQueue(queue);
    }
    std::vector<kavo_command_list*> lists;
};

// Runs one table of calls twice on the same list, first open and then closed, and compares each
// answer with the column for that state.
TEST(GLCommandList, RecordingRulesOfAnOpenAndAClosedList)
{
    list_fixture f;
    ASSERT_NE(f.queue, nullptr);
    kavo_command_list* list = f.newList();
    ASSERT_NE(list, nullptr);
    const uint32_t word = 7;
    kavo_buffer_description indexDescription{};
    indexDescription.size = 64;
    indexDescription.usage_modes = KAVO_INDEX_BUFFER;
    indexDescription.main_usage_mode = KAVO_INDEX_BUFFER;
    // Gives the buffer 2-byte indices. kavoUseIndexBuffer takes its index size from here, while
    // the case with an explicit size of 3 has to be refused.
    indexDescription.stride = 2;
    kavo_buffer* indices = kavoCreateBuffer(f.opened.handle(), &indexDescription, nullptr);
    ASSERT_NE(indices, nullptr);
    struct rule_case {
        const char* name;
        // The lambdas capture by reference and act on the same list in both passes, so nothing but
        // the state of the list changes between them.
        std::function<kavo_error_code()> call;
        kavo_error_code open;
        kavo_error_code closed;
    };
    // A closed list still answers wrong arguments and a missing pipeline with their own codes;
    // KAVO_LIST_CLOSED appears just for calls that would have succeeded in recording. The push
    // constant block ends at 128 bytes: 124 + 4 fits and 125 + 4 does not. 0xFFFFFFFC + 8 would
    // wrap to 4 in 32 bits and seem to fit, so the check has to avoid that sum.
    const rule_case cases[] = {
        {"viewport", [&] { return kavoSetViewport(list, 0, 0, 8, 8); }, KAVO_SUCCESS, KAVO_LIST_CLOSED},
        {"scissor", [&] { return kavoSetScissor(list, 0, 0, 8, 8); }, KAVO_SUCCESS, KAVO_LIST_CLOSED},
        {"null pipeline", [&] { return kavoUsePipelineState(list, nullptr); }, KAVO_NULL_ARGUMENT, KAVO_NULL_ARGUMENT},
        {"null resources", [&] { return kavoUseShaderResources(list, nullptr); }, KAVO_NULL_ARGUMENT, KAVO_NULL_ARGUMENT},
        {"signature", [&] { return kavoSetShaderSignature(list, nullptr); }, KAVO_SUCCESS, KAVO_SUCCESS},
        {"barrier", [&] { return kavoMemoryBarrier(list, 1, 1, 1, 1); }, KAVO_NOT_IMPLEMENTED, KAVO_NOT_IMPLEMENTED},
        {"copy", [&] { return kavoCopyBuffer(list, nullptr, 0, nullptr, 0, 4); }, KAVO_NOT_IMPLEMENTED, KAVO_NOT_IMPLEMENTED},
        {"push constants", [&] { return kavoPushConstants(list, 124, 4, &word); }, KAVO_SUCCESS, KAVO_LIST_CLOSED},
        {"push constants past the block", [&] { return kavoPushConstants(list, 125, 4, &word); }, KAVO_INVALID_ARGUMENT,
         KAVO_INVALID_ARGUMENT},
        {"push constants wrapping around", [&] { return kavoPushConstants(list, 0xFFFFFFFCu, 8, &word); },
         KAVO_INVALID_ARGUMENT, KAVO_INVALID_ARGUMENT},
        {"null push constants", [&] { return kavoPushConstants(list, 0, 4, nullptr); }, KAVO_NULL_ARGUMENT,
         KAVO_NULL_ARGUMENT},
        // No pipeline state of the draw's kind has been recorded: nothing could be drawn.
        {"draw without a pipeline", [&] { return kavoDrawArrays(list, 3, 1, 0, 0); }, KAVO_INVALID_STATE,
         KAVO_INVALID_STATE},
        {"dispatch without a pipeline", [&] { return kavoDispatchCompute(list, 1, 1, 1); }, KAVO_INVALID_STATE,
         KAVO_INVALID_STATE},
        {"index size GL cannot draw", [&] { return kavoUseIndexBufferAt(list, indices, 0, 3); }, KAVO_INVALID_ARGUMENT,
         KAVO_INVALID_ARGUMENT},
        {"index size of the buffer", [&] { return kavoUseIndexBuffer(list, indices); }, KAVO_SUCCESS, KAVO_LIST_CLOSED},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.open);
    }
    EXPECT_EQ(kavoCloseCommandList(list), KAVO_SUCCESS);
    // Closing a closed list is not an error.
    EXPECT_EQ(kavoCloseCommandList(list), KAVO_SUCCESS);
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.closed);
    }

    // A reset reopens the list and drops what it recorded.
    EXPECT_EQ(kavoResetCommandList(list, f.allocator, nullptr), KAVO_SUCCESS);
    EXPECT_EQ(f.glList(list)->recordedCommandCount(), 0u);
    EXPECT_EQ(kavoSetViewport(list, 0, 0, 8, 8), KAVO_SUCCESS);
    // One call records one command, so the count shows that the reset list takes commands again
    // and starts from nothing.
    EXPECT_EQ(f.glList(list)->recordedCommandCount(), 1u);
    EXPECT_EQ(kavoReleaseBuffer(indices), KAVO_SUCCESS);
}

// Checks are made when a bundle is recorded into another list, at which time the bundles here are
// still open. A cycle has to be refused then, because running one would never end.
TEST(GLCommandList, BundlesAreCheckedForKindAndCycles)
{
    list_fixture f;
    kavo_command_list* direct = f.newList();
    kavo_command_list* first = f.newList(KAVO_COMMAND_LIST_TYPE_BUNDLE);
    kavo_command_list* second = f.newList(KAVO_COMMAND_LIST_TYPE_BUNDLE);

    EXPECT_EQ(kavoExecuteBundle(direct, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoExecuteBundle(direct, direct), KAVO_INVALID_ARGUMENT);   // not a bundle
    EXPECT_EQ(kavoExecuteBundle(first, first), KAVO_INVALID_ARGUMENT);     // itself
    EXPECT_EQ(kavoExecuteBundle(first, second), KAVO_SUCCESS);
    // The first already runs the second, so the check has to look through what a bundle has
    // recorded and not just compare the two handles.
    EXPECT_EQ(kavoExecuteBundle(second, first), KAVO_INVALID_ARGUMENT);    // a cycle through the first
    EXPECT_EQ(kavoExecuteBundle(direct, first), KAVO_SUCCESS);
    // Once the first forgets the second, the second may run the first.
    EXPECT_EQ(kavoResetBundleCommandList(first, f.allocator, nullptr, nullptr), KAVO_SUCCESS);
    EXPECT_EQ(kavoExecuteBundle(second, first), KAVO_SUCCESS);

    EXPECT_EQ(kavoCloseCommandList(first), KAVO_SUCCESS);
    EXPECT_EQ(kavoCloseCommandList(second), KAVO_SUCCESS);
    EXPECT_EQ(kavoCloseCommandList(direct), KAVO_SUCCESS);
    // Runs a list that contains a bundle through to the end, to show that what the checks let
    // through can also be executed.
    EXPECT_EQ(kavoAddCommandList(f.queue, direct), KAVO_SUCCESS);
    EXPECT_EQ(kavoFinishQueueExecution(f.queue), KAVO_SUCCESS);
}

TEST(GLCommandQueue, SubmissionRules)
{
    list_fixture f;
    opened_device other;
    kavo_command_list* open = f.newList();
    // Made outside the fixture, because it belongs to the other device and has to be released
    // before that device goes.
    kavo_command_list* foreign = kavoCreateCommandList(other.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, nullptr, nullptr);
    ASSERT_NE(foreign, nullptr);
    // Closed first, so that the refusal below can come just from the device and not from an open
    // list.
    EXPECT_EQ(kavoCloseCommandList(foreign), KAVO_SUCCESS);

    EXPECT_EQ(kavoAddCommandList(f.queue, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoAddCommandList(f.queue, open), KAVO_INVALID_STATE);      // still open
    EXPECT_EQ(kavoAddCommandList(f.queue, foreign), KAVO_INVALID_ARGUMENT); // another device's
    EXPECT_EQ(kavoCloseCommandList(open), KAVO_SUCCESS);
    // The same list that was refused while open is accepted once closed: a refused submission
    // leaves it usable.
    EXPECT_EQ(kavoAddCommandList(f.queue, open), KAVO_SUCCESS);
    EXPECT_EQ(kavoFinishQueueExecution(f.queue), KAVO_SUCCESS);
    EXPECT_EQ(kavoReleaseCommandList(foreign), KAVO_SUCCESS);

    // The default queue is one object, handed out with a reference each time.
    kavo_command_queue* again = kavoGetDefaultCommandQueue(f.opened.handle());
    EXPECT_EQ(again, f.queue);
    // Balances the reference taken by the call above; the fixture releases its own.
    EXPECT_EQ(kavoReleaseCommandQueue(again), KAVO_SUCCESS);
}

// The queue has to keep a submitted list alive itself, since the caller may drop the last
// reference of its own before the GL thread gets to it.
TEST(GLCommandQueue, AListReleasedRightAfterSubmissionStillRuns)
{
    list_fixture f;
    kavo_command_list* list = kavoCreateCommandList(f.opened.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    // The temporary reference ends with this statement, leaving a weak one that sees the list's
    // destruction without delaying it.
    kavo::weak_reference<kavo::command_list> watcher(kavo::ref<kavo::command_list>::retainFrom(list));
    EXPECT_EQ(kavoSetViewport(list, 1, 2, 3, 4), KAVO_SUCCESS);
    EXPECT_EQ(kavoCloseCommandList(list), KAVO_SUCCESS);
    EXPECT_EQ(kavoAddCommandList(f.queue, list), KAVO_SUCCESS);
    EXPECT_EQ(kavoReleaseCommandList(list), KAVO_SUCCESS);
    EXPECT_EQ(kavoFinishQueueExecution(f.queue), KAVO_SUCCESS);
    EXPECT_FALSE(watcher.lock());   // destroyed on the GL thread after it ran

    GLint viewport[4] = {};
    // The viewport is context state, so it is read on the GL thread. It still holds the x of 1 and
    // the height of 4 that the list set, which proves that the list ran.
    f.opened.device()->onMainContextBlocking([&] { glGetIntegerv(GL_VIEWPORT, viewport); });
    EXPECT_EQ(viewport[0], 1);
    EXPECT_EQ(viewport[3], 4);
}

// An exception from a command must not end the GL thread or leave a waiter hanging. The test
// covers a command the queue frees itself and one that belongs to the caller.
TEST(GLCommandQueue, ACommandThatThrowsIsFinishedAndTheQueueGoesOn)
{
    list_fixture f;
    auto* queue = static_cast<KavoGL::GLCommandQueue*>(kavo::recordOf(f.queue)->implementation());
    // A self-deleting command is freed (the sanitizer build sees no leak).
    EXPECT_EQ(queue->addCustomCommand([] { throw std::runtime_error("a custom command"); }), KAVO_SUCCESS);

    // A command someone waits for is finished, and tells its caller it failed.
    struct throwing_command : KavoGL::GpuCommand {
        void execute() override { throw std::runtime_error("a waited command"); }
        void finish() override { finished.set_value(); }
        std::promise<void> finished;
    } command;
    // Taken before the command is queued, because the GL thread may finish it at any moment after
    // that.
    std::future<void> finished = command.finished.get_future();
    EXPECT_EQ(queue->addCommand(&command), KAVO_SUCCESS);
    // Would block for good if a throw in execute() skipped finish().
    finished.wait();
    // Read right after the wake-up, so the failure has to be noted before finish() is called.
    EXPECT_TRUE(command.failed());

    // The queue still has to work through to the end after both exceptions.
    EXPECT_EQ(kavoFinishQueueExecution(f.queue), KAVO_SUCCESS);
}

TEST(GLFence, SignalAndWait)
{
    list_fixture f;
    kavo_fence* fence = kavoCreateFence(f.opened.handle());
    ASSERT_NE(fence, nullptr);
    KavoGL::GLFence* glFence = static_cast<KavoGL::GLFence*>(kavo::recordOf(fence)->implementation());

    // Never signalled: both waits return at once.
    EXPECT_EQ(kavoWaitFence(f.queue, fence), KAVO_SUCCESS);
    EXPECT_EQ(kavoWaitOnClient(fence), KAVO_SUCCESS);
    EXPECT_EQ(kavoSignalFence(f.queue, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoWaitFence(f.queue, nullptr), KAVO_NULL_ARGUMENT);

    EXPECT_EQ(kavoSignalFence(f.queue, fence), KAVO_SUCCESS);
    EXPECT_TRUE(glFence->isSignalled());
    EXPECT_EQ(kavoSignalFence(f.queue, fence), KAVO_SUCCESS);   // replaces the sync object
    EXPECT_EQ(kavoWaitFence(f.queue, fence), KAVO_SUCCESS);
    EXPECT_EQ(kavoWaitOnClient(fence), KAVO_SUCCESS);
    // The client wait uses up the signal. The next wait finds the fence unsignalled and returns at
    // once, as it did at the start.
    EXPECT_FALSE(glFence->isSignalled());
    EXPECT_EQ(kavoWaitOnClient(fence), KAVO_SUCCESS);

    // A GPU wait queued, then a signal racing it from other threads: the wait reads the sync object
    // when it runs, never one that a signal already deleted.
    std::vector<std::thread> threads;
    // Four threads of 25 rounds put 100 signals and 100 waits on one fence. Between one thread's
    // signal and its wait another may signal again and replace the sync object, which is the case
    // under test.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                EXPECT_EQ(kavoSignalFence(f.queue, fence), KAVO_SUCCESS);
                EXPECT_EQ(kavoWaitFence(f.queue, fence), KAVO_SUCCESS);
            }
        });
    }
    // The threads use the fixture and the fence by reference, so they are joined before the queue
    // is drained and the fence released.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(kavoFinishQueueExecution(f.queue), KAVO_SUCCESS);
    // Has to return whichever signal or wait came last in the race.
    EXPECT_EQ(kavoWaitOnClient(fence), KAVO_SUCCESS);
    EXPECT_EQ(kavoReleaseFenceReference(fence), KAVO_SUCCESS);
}

// The queue's reference is kept past the end of the device. Finishing must then answer an error
// instead of waiting for a GL thread that no longer runs, and the reference can still be released.
TEST(GLCommandQueue, AQueueOutlivingItsDeviceAnswersAnError)
{
    kavo_command_queue* queue = nullptr;
    {
        opened_device opened;
        queue = kavoGetDefaultCommandQueue(opened.handle());
        ASSERT_NE(queue, nullptr);
    }
    EXPECT_EQ(kavoFinishQueueExecution(queue), KAVO_INVALID_STATE);
    EXPECT_EQ(kavoReleaseCommandQueue(queue), KAVO_SUCCESS);
}

} // namespace

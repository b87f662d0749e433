// The GL thread's queue: order, one job at a time, blocking hand-overs, and shutdown with work pending.
#include "job_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using KavoGL::Job;
using KavoGL::JobQueue;

TEST(JobQueue, JobsOfManyThreadsKeepEachThreadsOrderAndRunOneAtATime)
{
    constexpr int threads = 8;
    constexpr int jobsPerThread = 200;
    JobQueue queue;
    ASSERT_TRUE(queue.start());

    std::vector<std::vector<int>> seen(threads);   // written only on the GL thread
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> offThread{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < jobsPerThread; ++i) {
                auto work = [&, t, i] {
                    if (running.fetch_add(1) != 0)
                        overlaps.fetch_add(1);
                    if (!queue.isOnQueueThread())
                        offThread.fetch_add(1);
                    seen[t].push_back(i);
                    running.fetch_sub(1);
                };
                // Mix self-deleting jobs with blocking hand-overs.
                if (i % 3 == 0)
                    queue.runBlocking(work);
                else
                    queue.addJob(std::make_unique<Job>(work, true));
            }
            queue.runBlocking([] {});
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    queue.runBlocking([] {});

    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(offThread, 0);
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(jobsPerThread));
        for (int i = 0; i < jobsPerThread; ++i)
            EXPECT_EQ(seen[t][i], i);
    }
}

TEST(JobQueue, BlockingHandOverRunsAfterQueuedJobsAndReturnsItsResult)
{
    JobQueue queue;
    ASSERT_TRUE(queue.start());
    std::vector<int> order;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    queue.addJob(std::make_unique<Job>([&order, released] { released.wait(); order.push_back(1); }, true));
    queue.addJob(std::make_unique<Job>([&order] { order.push_back(2); }, true));
    release.set_value();
    int result = 0;
    EXPECT_TRUE(queue.runBlocking([&] { order.push_back(3); result = 42; }));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(JobQueue, BlockingHandOverFromInsideAJobRunsAtOnce)
{
    JobQueue queue;
    ASSERT_TRUE(queue.start());
    std::vector<int> order;
    EXPECT_TRUE(queue.runBlocking([&] {
        order.push_back(1);
        EXPECT_TRUE(queue.runBlocking([&] { order.push_back(2); }));
        order.push_back(3);
    }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(JobQueue, ShutdownWithJobsPendingReleasesTheirCallers)
{
    auto queue = std::make_unique<JobQueue>();
    ASSERT_TRUE(queue->start());
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    queue->addJob(std::make_unique<Job>([&started, released] { started.set_value(); released.wait(); }, true));
    started.get_future().wait();

    // Queued behind the running job: a blocking caller and a self-deleting job that will never run.
    std::atomic<bool> ran{false};
    auto waiter = std::async(std::launch::async, [&] { return queue->runBlocking([&] { ran = true; }); });
    queue->addJob(std::make_unique<Job>([&ran] { ran = true; }, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::thread stopper([&] { queue->shutdown(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    release.set_value();
    stopper.join();

    EXPECT_FALSE(waiter.get());
    EXPECT_FALSE(ran);
    // After shutdown, work is refused at once instead of blocking its caller.
    EXPECT_FALSE(queue->runBlocking([&] { ran = true; }));
    queue->addJob(std::make_unique<Job>([&ran] { ran = true; }, true));
    EXPECT_FALSE(ran);
}

TEST(JobQueue, ShutdownOfAnIdleQueueWakesTheThread)
{
    JobQueue queue;
    ASSERT_TRUE(queue.start());
    queue.shutdown();
    EXPECT_FALSE(queue.isRunning());
}

TEST(JobQueue, AJobThatThrowsEndsNeitherTheThreadNorItsCaller)
{
    JobQueue queue;
    ASSERT_TRUE(queue.start());
    EXPECT_FALSE(queue.runBlocking([] { throw std::runtime_error("a blocking job"); }));
    // A self-deleting job that throws is freed all the same (the sanitizer build sees no leak).
    queue.addJob(std::make_unique<Job>([] { throw std::bad_alloc(); }, true));
    // A hand-over asked for inside a job runs at once, and answers for its own exception.
    bool nested = true;
    EXPECT_TRUE(queue.runBlocking([&] { nested = queue.runBlocking([] { throw 1; }); }));
    EXPECT_FALSE(nested);
    int value = 0;
    EXPECT_TRUE(queue.runBlocking([&] { value = 7; }));
    EXPECT_EQ(value, 7);
    queue.shutdown();
}

TEST(JobQueue, DestroyedFromItsOwnThread)
{
    // The last owner of the queue drops it inside a job: the thread cannot join itself, and must not run
    // on a destroyed queue afterwards.
    auto queue = std::make_shared<JobQueue>();
    ASSERT_TRUE(queue->start());
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::weak_ptr<JobQueue> watcher = queue;
    JobQueue* raw = queue.get();
    raw->addJob(std::make_unique<Job>(
        [owner = std::move(queue), &done]() mutable {
            owner.reset();
            done.set_value();
        },
        true));
    finished.wait();
    EXPECT_TRUE(watcher.expired());
}

} // namespace

// The GL thread of a device and its first-in-first-out queue of jobs.
//
// Every GL call of a device runs on its one GL thread. Callers hand work over as jobs: a blocking job
// lives on the caller's stack and the caller waits for it; a self-deleting job is allocated, queued and
// frees itself after running, while its caller goes on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace KavoGL {

class Job {
public:
    // onAbandon, when given, runs instead of the function if the queue never runs the job.
    Job(std::function<void()> function, bool autoDelete, std::function<void()> onAbandon = {});
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Runs the job on the GL thread; a self-deleting job frees itself afterwards. A function that
    // throws counts as not run.
    void execute();

    // A job the queue will never run (it was queued after, or was still queued at, shutdown): a waiting
    // caller wakes up, a self-deleting job frees itself, and the function is not called.
    void abandon();

    // Blocks until the job has run or was abandoned; answers whether it ran to its end.
    bool wait();

    bool isAutoDelete() const { return autoDelete_; }

private:
    friend class JobQueue;
    void finish(bool ran);

    Job* next_ = nullptr;
    bool finished_ = false;
    bool ran_ = false;
    const bool autoDelete_;
    std::mutex mutex_;
    std::condition_variable condition_;
    std::function<void()> function_;
    std::function<void()> onAbandon_;
};

class JobQueue {
public:
    JobQueue();
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Starts the GL thread; answers false when the thread cannot be created. Called once.
    bool start();

    // Appends a job; never waits for it. After shutdown the job is abandoned instead: a self-deleting job
    // is freed, a blocking one's caller returns from wait.
    void addJob(Job* job);
    void addJob(std::unique_ptr<Job> job) { addJob(job.release()); }

    // Runs the function on the GL thread and returns when it has run; on the GL thread itself it runs at
    // once, so a job never waits for its own queue. The job lives on the caller's stack. Answers false
    // when the queue no longer takes work (the function did not run) or the function threw.
    template <typename F> bool runBlocking(F&& function)
    {
        if (isOnQueueThread()) {
            try {
                function();
            } catch (...) {
                return false;   // as a job that throws
            }
            return true;
        }
        Job job(std::function<void()>(std::forward<F>(function)), false);
        addJob(&job);
        return job.wait();
    }

    // Stops the GL thread after the job it is running and joins it; jobs still queued are abandoned.
    // From the GL thread itself (a job that drops the last reference to the device) the thread cannot
    // be joined there: it ends by itself when that job returns, and another thread joins it later (see
    // EndingThreads), at the latest when the process exits.
    void shutdown();

    bool isRunning() const { return isRunning_; }

    // Set once by start, before any other thread can reach the queue.
    bool isOnQueueThread() const { return std::this_thread::get_id() == threadId_; }

private:
    // What the GL thread needs, shared with it so that it may outlive the queue object by the end of the
    // job that destroyed the queue.
    struct State {
        std::mutex mutex;
        std::condition_variable condition;
        bool quitting = false;
        Job* head = nullptr;
        Job* tail = nullptr;
        // Set by the thread as the last thing it does with the queue, before it ends.
        std::atomic<bool> leftLoop{false};
    };

    class EndingThreads;

    static void processJobs(std::shared_ptr<State> state);
    static void abandonQueued(State& state);

    std::thread thread_;
    std::thread::id threadId_;
    std::shared_ptr<State> state_;
    bool isRunning_ = false;
};

} // namespace KavoGL

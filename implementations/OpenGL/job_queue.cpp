#include "job_queue.hpp"

#include <cassert>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace KavoGL {

// Every GL thread of the library, so that none is still running when the process ends or the library
// is unloaded (the drivers tear down after this). A thread is joined by the queue that shuts it down;
// a queue shut down from its own thread (a job that dropped the last reference to the device) leaves
// its thread here, and so does a device the application never closed. At the end each of them is told
// to quit and joined; a job it is running finishes first.
class JobQueue::ThreadRegistry {
public:
    ~ThreadRegistry() { stopAll(); }

    void stopAll()
    {
        // Taken out first: a thread that ends its device may still come here (markOrphaned) meanwhile.
        std::vector<Entry> stopping;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping.swap(threads_);
        }
        for (auto& entry : stopping) {
            std::lock_guard<std::mutex> stateLock(entry.state->mutex);
            entry.state->quitting = true;
            entry.state->condition.notify_all();
        }
        for (auto& entry : stopping) {
            if (!entry.thread.joinable())
                continue;
            // A process that ends from a job cannot join the thread running that job.
            if (entry.thread.get_id() == std::this_thread::get_id())
                entry.thread.detach();
            else
                entry.thread.join();
        }
    }

    void add(std::shared_ptr<State> state, std::thread thread)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.push_back({std::move(state), std::move(thread), false});
    }

    // A queue shut down from its own thread: its thread ends by itself after the current job.
    void markOrphaned(const State* state)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : threads_)
            if (entry.state.get() == state)
                entry.orphaned = true;
    }

    // Waits for the threads of queues shut down from their own thread to end.
    void joinOrphaned()
    {
        std::vector<std::thread> ending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = threads_.begin(); it != threads_.end();) {
                if (it->orphaned && it->thread.get_id() != std::this_thread::get_id()) {
                    ending.push_back(std::move(it->thread));
                    it = threads_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (std::thread& thread : ending)
            if (thread.joinable())
                thread.join();
    }

    // Takes the thread of a queue out, for its queue to join.
    std::thread take(const State* state)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end(); ++it) {
            if (it->state.get() == state) {
                std::thread thread = std::move(it->thread);
                threads_.erase(it);
                return thread;
            }
        }
        return {};
    }

private:
    struct Entry {
        std::shared_ptr<State> state;
        std::thread thread;
        bool orphaned = false;
    };
    std::mutex mutex_;
    std::vector<Entry> threads_;
};

JobQueue::ThreadRegistry JobQueue::threadRegistry;

void JobQueue::joinOrphanedThreads() { threadRegistry.joinOrphaned(); }

void JobQueue::stopAllAtExit()
{
    // Exit handlers run last registered first: registered once the driver has registered its own, this
    // one stops the GL threads before the driver tears down under them.
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit([] { threadRegistry.stopAll(); }); });
}

Job::Job(std::function<void()> function, bool autoDelete, std::function<void()> onAbandon)
    : autoDelete_(autoDelete), function_(std::move(function)), onAbandon_(std::move(onAbandon))
{
}

void Job::execute()
{
    function_();
    finish(true);
}

void Job::abandon()
{
    if (onAbandon_)
        onAbandon_();
    finish(false);
}

void Job::finish(bool ran)
{
    if (autoDelete_) {
        std::unique_ptr<Job> owned(this);   // the caller of addJob gave the job away
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ran_ = ran;
    finished_ = true;
    condition_.notify_all();
}

bool Job::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return finished_; });
    return ran_;
}

JobQueue::JobQueue() : state_(std::make_shared<State>()) {}

JobQueue::~JobQueue()
{
    if (isRunning_)
        shutdown();
}

bool JobQueue::start()
{
    assert(!isRunning_ && "the queue is started once");
    state_->quitting = false;
    std::thread thread;
    try {
        thread = std::thread(processJobs, state_);
    } catch (const std::system_error&) {
        return false;
    }
    threadId_ = thread.get_id();
    threadRegistry.add(state_, std::move(thread));
    isRunning_ = true;
    return true;
}

void JobQueue::addJob(Job* job)
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->quitting) {
            job->next_ = nullptr;
            if (state_->tail)
                state_->tail->next_ = job;
            else
                state_->head = job;
            state_->tail = job;
            state_->condition.notify_all();
            return;
        }
    }
    job->abandon();
}

void JobQueue::shutdown()
{
    assert(isRunning_ && "only a running queue is shut down");
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->quitting = true;
        state_->condition.notify_all();
    }
    if (std::this_thread::get_id() != threadId_) {
        std::thread thread = threadRegistry.take(state_.get());
        if (thread.joinable())
            thread.join();
        abandonQueued(*state_);
    }
    // Else reached from a job on the GL thread, which cannot join itself: it sees the quitting flag when
    // the current job returns, keeps the shared state alive until then, and stays in the registry until
    // the next device opens or the process ends.
    else
        threadRegistry.markOrphaned(state_.get());
    isRunning_ = false;
}

void JobQueue::abandonQueued(State& state)
{
    Job* job = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        job = state.head;
        state.head = state.tail = nullptr;
    }
    while (job) {
        Job* next = job->next_;
        job->abandon();
        job = next;
    }
}

void JobQueue::processJobs(std::shared_ptr<State> state)
{
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->condition.wait(lock, [&] { return state->quitting || state->head; });
            if (state->quitting)
                break;
            job = state->head;
            state->head = job->next_;
            if (!state->head)
                state->tail = nullptr;
        }
        job->execute();
    }
    // Only a queue shut down from its own thread leaves jobs here for the thread to abandon.
    abandonQueued(*state);
}

} // namespace KavoGL

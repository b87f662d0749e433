#include "job_queue.hpp"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <iterator>
#include <system_error>
#include <vector>

namespace KavoGL {

Job::Job(std::function<void()> function, bool autoDelete, std::function<void()> onAbandon)
    : autoDelete_(autoDelete), function_(std::move(function)), onAbandon_(std::move(onAbandon))
{
}

void Job::execute()
{
    // Nothing a job throws ends the GL thread (and with it the process): the job counts as not run, so
    // a waiting caller answers failure, and a self-deleting job is freed all the same.
    bool ran = true;
    try {
        function_();
    } catch (...) {
        ran = false;
    }
    finish(ran);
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

// The threads of queues shut down from their own thread, until another thread has joined them.
//
// A thread that nobody joins may still be ending, with the GL libraries freeing its per-thread state,
// while the process exits and runs those libraries' exit handlers, which free every thread's state:
// both free the same memory (a crash or a corrupted heap at exit). So such a thread is handed over
// here instead of being detached, and joined from elsewhere: by the next thread handed over, once it
// has left its loop (so a program that drops many devices on their own threads keeps no more than a
// few unjoined), and at the latest by an exit handler. That handler is registered at the first hand-
// over, after the driver registered its own (a context existed by then), so it runs before them; it
// also runs when the library is unloaded, before its code goes away under a thread still running it.
class JobQueue::EndingThreads {
public:
    struct Ending {
        std::thread thread;
        std::shared_ptr<State> state;
    };

    // Made at the first hand-over. Never destroyed: a thread may hand itself over during the exit.
    static EndingThreads& get()
    {
        static EndingThreads& instance = *std::make_unique<EndingThreads>(Key{}).release();
        return instance;
    }

    void add(Ending ending)
    {
        std::vector<Ending> left;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (exited_) {
                // Too late to be joined: the exit handler has run.
                ending.thread.detach();
                return;
            }
            const auto stillInLoop = std::partition(ending_.begin(), ending_.end(), [](const Ending& other) {
                return !other.state->leftLoop.load(std::memory_order_acquire);
            });
            std::move(stillInLoop, ending_.end(), std::back_inserter(left));
            ending_.erase(stillInLoop, ending_.end());
            ending_.push_back(std::move(ending));
        }
        joinAll(left);
    }

    struct Key {};
    explicit EndingThreads(Key) { std::atexit(joinAtExit); }

private:
    // Not under the lock: a thread still in its last job may be handing itself over.
    static void joinAll(std::vector<Ending>& endings)
    {
        for (Ending& ending : endings) {
            if (ending.thread.get_id() == std::this_thread::get_id())
                ending.thread.detach();   // the process exits from the thread's own last job
            else
                ending.thread.join();
        }
    }

    static void joinAtExit()
    {
        EndingThreads& self = get();
        for (;;) {
            std::vector<Ending> endings;
            {
                std::lock_guard<std::mutex> lock(self.mutex_);
                if (self.ending_.empty()) {
                    self.exited_ = true;
                    return;
                }
                endings.swap(self.ending_);
            }
            joinAll(endings);
        }
    }

    std::mutex mutex_;
    std::vector<Ending> ending_;
    bool exited_ = false;
};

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
    thread_ = std::move(thread);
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
        thread_.join();
        abandonQueued(*state_);
    } else {
        // Reached from a job on the GL thread (the job dropped the last reference to the device), which
        // cannot join itself: the thread sees the quitting flag when that job returns, keeps the shared
        // state alive until then, abandons what is still queued and ends on its own. Another thread
        // joins it.
        EndingThreads::get().add({std::move(thread_), state_});
    }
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
    state->leftLoop.store(true, std::memory_order_release);
}

} // namespace KavoGL

#include "job_queue.hpp"

#include <cassert>
#include <system_error>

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
        // state alive until then, abandons what is still queued and ends on its own. Nothing waits for
        // it; by then it has no driver work left, since the device's context was destroyed before this.
        thread_.detach();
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
}

} // namespace KavoGL

/*
 * Each request made of the queue becomes a GpuCommand, wrapped in a job that the device runs on
 * its GL thread. Two kinds of command exist: allocated ones that delete themselves in finish, and
 * ones on the caller's stack that a caller blocks on. Both go through addCommand, which abandons a
 * command it cannot post, so a heap command is still freed and a waiting caller is still woken.
 * Errors thrown while executing are caught in run and reach a caller that waits.
 */
#include "command_queue.hpp"

#include "command_list.hpp"
#include "fence.hpp"

namespace KavoGL {

namespace {

class GpuCustomCommand final : public GpuCommand {
public:
    explicit GpuCustomCommand(std::function<void()> work) : function(std::move(work)) {}
    void execute() override { function(); }
    // The local unique_ptr deletes this object as the function returns, so nothing may touch the
    // command once finish was called.
    void finish() override { std::unique_ptr<GpuCustomCommand> owned(this); }

    std::function<void()> function;
};

class GpuExecuteCommandList final : public GpuCommand {
public:
    explicit GpuExecuteCommandList(kavo::ref<kavo::command_list> list) : commandList(std::move(list)) {}
    void execute() override { commandList.as<GLCommandList>()->execute(); }
    // Frees the command, and with it the queue's reference to the list (on the GL thread).
    void finish() override { std::unique_ptr<GpuExecuteCommandList> owned(this); }

    kavo::ref<kavo::command_list> commandList;
};

// A command on the caller's stack that the caller waits for.
class GpuWaitedCommand : public GpuCommand {
public:
    void finish() override
    {
        // The notification is sent with the mutex held: the waiter owns this object on its stack,
        // and could otherwise return and destroy the condition variable while it is still being
        // notified.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        condition.notify_all();
    }
    // Blocks until the command has finished or was abandoned; answers the code of the operation that
    // waits: KAVO_FAILED when executing it failed.
    kavo_error_code wait(kavo_error_code queued)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a finish that came before the wait, and spurious wake-ups.
        condition.wait(lock, [this] { return done; });
        // A posting error takes precedence; the failure flag counts only for a command that was
        // queued.
        return queued == KAVO_SUCCESS && failed() ? KAVO_FAILED : queued;
    }

private:
    bool done = false;
    std::mutex mutex;
    std::condition_variable condition;
};

class GpuFinishCommand final : public GpuWaitedCommand {
public:
    void execute() override
    {
        if (OpenGLContext* context = OpenGLContext::getCurrent())
            context->finish();
    }
};

class GpuSignalFenceCommand final : public GpuWaitedCommand {
public:
    explicit GpuSignalFenceCommand(kavo::ref<kavo::fence> signalled) : fence(std::move(signalled)) {}
    void execute() override { fence.as<GLFence>()->insertSync(); }

    kavo::ref<kavo::fence> fence;
};

} // namespace

kavo::ref<kavo::command_queue> GLCommandQueue::create(const kavo::ref<kavo::device>& owner)
{
    kavo::ref<kavo::command_queue> queue = kavo::newObject<GLCommandQueue>();
    // The device holds this queue, so a strong reference back would keep both alive for good.
    queue.as<GLCommandQueue>()->device = kavo::weak_reference<kavo::device>(owner);
    return queue;
}

void GpuCommand::run() noexcept
{
    try {
        execute();
    } catch (...) {
        failed_ = true;
    }
    // This must stay the last step: finish may delete the command, or let the caller's stack frame
    // that holds it go.
    finish();
}

kavo_error_code GLCommandQueue::addCommand(GpuCommand* command)
{
    kavo::ref<kavo::device> owner = device.lock();
    if (!owner) {
        command->abandon();
        return KAVO_INVALID_STATE;
    }
    std::unique_ptr<Job> job;
    try {
        // The job carries two ways out, running the command or abandoning it, and either one ends
        // in finish.
        job = std::make_unique<Job>([command] { command->run(); }, true, [command] { command->abandon(); });
    } catch (...) {
        // The command is the caller's to free or wake, as if the device had gone.
        command->abandon();
        return KAVO_ALLOCATION_FAILED;
    }
    owner.as<GLDevice>()->addJob(std::move(job));
    return KAVO_SUCCESS;
}

kavo_error_code GLCommandQueue::addCustomCommand(std::function<void()> function)
{
    return addCommand(std::make_unique<GpuCustomCommand>(std::move(function)).release());
}

kavo_error_code GLCommandQueue::addCommandList(const kavo::ref<kavo::command_list>& commandList)
{
    if (!commandList)
        return KAVO_NULL_ARGUMENT;
    kavo::ref<kavo::device> owner = device.lock();
    if (!owner)
        return KAVO_INVALID_STATE;
    GLCommandList* list = commandList.as<GLCommandList>();
    // Only closed lists of this queue's device are executed.
    if (list->device != owner)
        return KAVO_INVALID_ARGUMENT;
    if (!list->isClosed())
        return KAVO_INVALID_STATE;
    // From release on the command owns itself; addCommand frees it through abandon when it cannot
    // be posted. Its reference keeps the list alive until the GL thread is done with it.
    return addCommand(std::make_unique<GpuExecuteCommandList>(commandList).release());
}

kavo_error_code GLCommandQueue::finishQueueExecution()
{
    GpuFinishCommand command;
    // The command may live on the stack because wait returns only after finish, which also runs
    // when posting failed.
    return command.wait(addCommand(&command));
}

kavo_error_code GLCommandQueue::signalFence(const kavo::ref<kavo::fence>& fence)
{
    if (!fence)
        return KAVO_NULL_ARGUMENT;
    GpuSignalFenceCommand command(fence);
    return command.wait(addCommand(&command));
}

kavo_error_code GLCommandQueue::waitFence(const kavo::ref<kavo::fence>& fence)
{
    if (!fence)
        return KAVO_NULL_ARGUMENT;
    GLFence* glFence = fence.as<GLFence>();
    if (!glFence->isSignalled())
        return KAVO_SUCCESS;   // nothing to wait for
    // The caller does not block here; the closure keeps the fence alive until the GL thread has
    // run it.
    return addCustomCommand([fence] { fence.as<GLFence>()->queueGpuWait(); });
}

} // namespace KavoGL

#include "command_queue.hpp"

#include "command_list.hpp"
#include "fence.hpp"

namespace KavoGL {

namespace {

class GpuCustomCommand final : public GpuCommand {
public:
    explicit GpuCustomCommand(std::function<void()> work) : function(std::move(work)) {}
    void execute() override { function(); }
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
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        condition.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return done; });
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
    queue.as<GLCommandQueue>()->device = kavo::weak_reference<kavo::device>(owner);
    return queue;
}

bool GLCommandQueue::addCommand(GpuCommand* command)
{
    kavo::ref<kavo::device> owner = device.lock();
    if (!owner) {
        command->abandon();
        return false;
    }
    owner.as<GLDevice>()->addJob(std::make_unique<Job>(
        [command] {
            command->execute();
            command->finish();
        },
        true, [command] { command->abandon(); }));
    return true;
}

kavo_error_code GLCommandQueue::addCustomCommand(std::function<void()> function)
{
    return addCommand(std::make_unique<GpuCustomCommand>(std::move(function)).release()) ? KAVO_SUCCESS
                                                                                          : KAVO_INVALID_STATE;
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
    return addCommand(std::make_unique<GpuExecuteCommandList>(commandList).release()) ? KAVO_SUCCESS
                                                                                       : KAVO_INVALID_STATE;
}

kavo_error_code GLCommandQueue::finishQueueExecution()
{
    GpuFinishCommand command;
    const bool queued = addCommand(&command);
    command.wait();
    return queued ? KAVO_SUCCESS : KAVO_INVALID_STATE;
}

kavo_error_code GLCommandQueue::signalFence(const kavo::ref<kavo::fence>& fence)
{
    if (!fence)
        return KAVO_NULL_ARGUMENT;
    GpuSignalFenceCommand command(fence);
    const bool queued = addCommand(&command);
    command.wait();
    return queued ? KAVO_SUCCESS : KAVO_INVALID_STATE;
}

kavo_error_code GLCommandQueue::waitFence(const kavo::ref<kavo::fence>& fence)
{
    if (!fence)
        return KAVO_NULL_ARGUMENT;
    GLFence* glFence = fence.as<GLFence>();
    if (!glFence->isSignalled())
        return KAVO_SUCCESS;   // nothing to wait for
    return addCustomCommand([fence] { fence.as<GLFence>()->queueGpuWait(); });
}

} // namespace KavoGL

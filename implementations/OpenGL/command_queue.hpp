// The device's one command queue: every request becomes a GPU command that runs on the GL thread.
#pragma once

#include "device.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace KavoGL {

// A unit of queued work. execute runs on the GL thread; finish runs right after it and either wakes the
// waiting caller (commands on the caller's stack) or frees the command (allocated ones).
class GpuCommand {
public:
    virtual ~GpuCommand() = default;
    virtual void execute() = 0;
    virtual void finish() = 0;
    // The GL thread will never run the command (its device is shutting down, or no job could be made
    // for it): wake or free as finish does.
    virtual void abandon() { finish(); }

    // On the GL thread: execute, then finish on every path. An exception from execute ends neither the
    // GL thread nor the command's life; it marks the command failed for a caller that waits for it.
    void run() noexcept;
    // Read by the waiting caller once finish has woken it.
    bool failed() const { return failed_; }

private:
    bool failed_ = false;
};

class GLCommandQueue : public kavo::command_queue {
public:
    static kavo::ref<kavo::command_queue> create(const kavo::ref<kavo::device>& device);

    kavo_error_code addCommandList(const kavo::ref<kavo::command_list>& commandList) override;
    kavo_error_code finishQueueExecution() override;
    kavo_error_code signalFence(const kavo::ref<kavo::fence>& fence) override;
    kavo_error_code waitFence(const kavo::ref<kavo::fence>& fence) override;

    // Posts the command to the GL thread and returns at once. When the device is gone (-3) or no job
    // can be made for it (-12), the command is abandoned instead.
    kavo_error_code addCommand(GpuCommand* command);
    // Posts a function as a self-deleting command.
    kavo_error_code addCustomCommand(std::function<void()> function);

    kavo::weak_reference<kavo::device> device;
};

} // namespace KavoGL

// Fences: GL sync objects that the queue inserts and the client or the GPU waits on.
#pragma once

#include "device.hpp"

#include <condition_variable>
#include <mutex>

namespace KavoGL {

class GLFence : public kavo::fence {
public:
    explicit GLFence(kavo::ref<kavo::device> owner);
    ~GLFence() override;

    static kavo::ref<kavo::fence> create(const kavo::ref<kavo::device>& device);

    kavo_error_code waitOnClient() override;

    // GL thread only: replaces the sync object by a new one after the commands issued so far.
    void insertSync();
    // GL thread only: makes the GPU wait for the current sync object, if any.
    void queueGpuWait();
    // Whether a sync object exists (the fence was signalled and not yet waited on by the client).
    bool isSignalled();

    kavo::ref<kavo::device> device;
    GLsync sync = nullptr;          // guarded by mutex; created and deleted only on the GL thread
    std::mutex mutex;
    std::condition_variable condition;
};

} // namespace KavoGL

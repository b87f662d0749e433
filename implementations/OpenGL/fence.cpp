/*
 * Keeps at most one GL sync object per fence, and its presence is the signalled state: inserting
 * makes it, a client wait consumes it, and a GPU wait leaves it in place. The mutex guards the
 * handle, so isSignalled can read it without a GL call. Deletion at destruction and client waits
 * run as blocking calls on the device's main context.
 */
#include "fence.hpp"

namespace KavoGL {

GLFence::GLFence(kavo::ref<kavo::device> owner) : device(std::move(owner)) {}

GLFence::~GLFence()
{
    GLDevice* glDevice = device.as<GLDevice>();
    glDevice->onMainContextBlocking([this, glDevice] {
        std::lock_guard<std::mutex> lock(mutex);
        if (sync)
            glDevice->gl().glDeleteSync(sync);
        sync = nullptr;
    });
}

kavo::ref<kavo::fence> GLFence::create(const kavo::ref<kavo::device>& device)
{
    return kavo::newObject<GLFence>(device);
}

void GLFence::insertSync()
{
    const GLExtensionFunctions& gl = device.as<GLDevice>()->gl();
    std::lock_guard<std::mutex> lock(mutex);
    if (sync)
        gl.glDeleteSync(sync);
    sync = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // An unflushed sync command may never reach the GPU, and a wait from another context could
    // then hang.
    glFlush();
}

void GLFence::queueGpuWait()
{
    // The sync object is read when the wait runs, not when it was asked for: a signal that ran in
    // between has deleted the old one.
    const GLExtensionFunctions& gl = device.as<GLDevice>()->gl();
    std::lock_guard<std::mutex> lock(mutex);
    if (!sync)
        return;
    glFlush();
    gl.glWaitSync(sync, 0, GL_TIMEOUT_IGNORED);
}

bool GLFence::isSignalled()
{
    std::lock_guard<std::mutex> lock(mutex);
    return sync != nullptr;
}

kavo_error_code GLFence::waitOnClient()
{
    GLDevice* glDevice = device.as<GLDevice>();
    kavo_error_code result = KAVO_SUCCESS;
    const bool ran = glDevice->onMainContextBlocking([this, glDevice, &result] {
        const GLExtensionFunctions& gl = glDevice->gl();
        std::lock_guard<std::mutex> lock(mutex);
        if (!sync)
            return;
        GLenum status = GL_UNSIGNALED;
        // Each round waits up to 1000000 ns (1 ms); a timeout goes round again, so there is no
        // overall limit.
        while (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) {
            status = gl.glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000);
            if (status == GL_WAIT_FAILED) {
                result = KAVO_FAILED;
                break;
            }
        }
        // Also reached after a failed wait.
        gl.glDeleteSync(sync);
        sync = nullptr;
    });
    return ran ? result : KAVO_INVALID_STATE;
}

} // namespace KavoGL

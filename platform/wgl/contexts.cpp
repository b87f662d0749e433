// OpenGL contexts: creation, making current, entry points and presenting.
#include "internal/layer.hpp"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <vector>

namespace KavoPlatform {

namespace internal {

namespace {

// What the calling thread has made current. A thread that ends with a context current releases it, so
// that the context can be deleted or made current elsewhere.
struct CurrentBinding {
    // Both fields are set together by wglMakeCurrent and cleared together by releaseCurrent. A
    // null context means that the thread has nothing current.
    DeviceContextHandle deviceContext = nullptr;
    ContextHandle context = nullptr;

    CurrentBinding() = default;
    // A copy would release the same context a second time from its own destructor.
    CurrentBinding(const CurrentBinding&) = delete;
    CurrentBinding& operator=(const CurrentBinding&) = delete;
    ~CurrentBinding();
};

thread_local CurrentBinding current;

// The layer's lock is held.
void releaseCurrent(Layer& layer, CurrentBinding& binding)
{
    if (binding.context == nullptr)
        return;
    // The bound API is per-thread state in EGL, and releasing applies to the context of the bound
    // API. Without this line a thread with OpenGL ES bound would keep its OpenGL context.
    eglBindAPI(EGL_OPENGL_API);
    eglMakeCurrent(ProcessDisplay::get().egl(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // Clearing currentOn is what stops wglMakeCurrent and wglDeleteContext on other threads from
    // answering ERROR_BUSY for this context.
    const auto found = layer.contexts.find(binding.context);
    if (found != layer.contexts.end())
        found->second.currentOn.reset();
    binding.context = nullptr;
    binding.deviceContext = nullptr;
}

// Runs at the end of the thread and takes the lock itself, since releaseCurrent expects it to be
// held. A thread that never made a context current does not touch the layer here.
CurrentBinding::~CurrentBinding()
{
    if (context != nullptr) {
        Layer& layer = Layer::get();
        std::lock_guard<std::mutex> lock(layer.mutex);
        releaseCurrent(layer, *this);
    }
}

// A context that has never been current on a window's surface keeps the draw and read buffers it had
// without one (GL_NONE or GL_FRONT), so nothing it draws would reach the window. Point both at the back
// buffer once, keeping the caller's framebuffer bindings.
void drawToBackBuffers()
{
    // glDrawBuffer and glReadBuffer act on the framebuffer that is bound, so framebuffer 0 has to
    // be bound while they run. Without the entry point there are no other framebuffers to step
    // around, and the binding is left alone.
    const auto bindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(eglGetProcAddress("glBindFramebuffer"));
    GLint drawFramebuffer = 0;
    GLint readFramebuffer = 0;
    if (bindFramebuffer != nullptr) {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
        bindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    glDrawBuffer(GL_BACK);
    glReadBuffer(GL_BACK);
    if (bindFramebuffer != nullptr) {
        // Binding GL_FRAMEBUFFER replaced both targets at once, so each is restored by itself: a
        // caller drawing to framebuffer 5 and reading from 0 gets exactly that back.
        bindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
        bindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
    }
}

// Shared by wglCreateContext, which passes no attributes, and wglCreateContextAttribsARB. The
// attributes are checked before the lock is taken. Each failure returns null, and the new context
// is not made current.
ContextHandle createContext(DeviceContextHandle deviceContext, ContextHandle shareContext, const int* attributes)
{
    std::optional<int> major;
    std::optional<int> minor;
    std::optional<int> profile;
    // The list holds key and value pairs and ends at a zero key; a null list counts as empty. If a
    // key is repeated, the last value wins. A key other than the three below fails the whole call
    // instead of being skipped.
    for (const int* pair = attributes; pair != nullptr && pair[0] != 0; pair += 2) {
        switch (pair[0]) {
        case WGL_CONTEXT_MAJOR_VERSION_ARB:
            major = pair[1];
            break;
        case WGL_CONTEXT_MINOR_VERSION_ARB:
            minor = pair[1];
            break;
        case WGL_CONTEXT_PROFILE_MASK_ARB:
            profile = pair[1];
            break;
        default:
            setLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    // This compares whole values, not bits, so a mask with both profile bits set is refused as
    // well.
    if (profile && *profile != WGL_CONTEXT_CORE_PROFILE_BIT_ARB &&
        *profile != WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB) {
        setLastError(ERROR_INVALID_PROFILE_ARB);
        return nullptr;
    }
    // One half of the version is enough, and the other takes its default: major 3 alone asks for
    // 3.0 and is checked as 30, while major 4 with minor 6 is checked as 46. With neither, no
    // version is checked or passed to EGL.
    const bool versioned = major || minor;
    const int majorVersion = major.value_or(1);
    const int minorVersion = minor.value_or(0);
    if (versioned && isContextVersionRefused(majorVersion * 10 + minorVersion)) {
        setLastError(ERROR_INVALID_VERSION_ARB);
        return nullptr;
    }

    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    const WindowRecord* window = layer.windowOf(deviceContext);
    if (window == nullptr)
        return nullptr;
    // Zero means that no pixel format has been set for the window yet.
    if (window->pixelFormat == 0) {
        setLastError(ERROR_INVALID_PIXEL_FORMAT);
        return nullptr;
    }
    EGLContext share = EGL_NO_CONTEXT;
    if (shareContext != nullptr) {
        const auto found = layer.contexts.find(shareContext);
        if (found == layer.contexts.end()) {
            setLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // Only borrowed: the record of the shared context keeps ownership, and the lock keeps it
        // from being deleted before eglCreateContext has used it.
        share = found->second.context.get();
    }

    // Only what the caller asked for goes into the list; EGL applies its own defaults for the
    // rest. With no request at all the list is just the closing EGL_NONE.
    std::vector<EGLint> eglAttributes;
    if (versioned) {
        eglAttributes.insert(eglAttributes.end(),
                             {EGL_CONTEXT_MAJOR_VERSION, majorVersion, EGL_CONTEXT_MINOR_VERSION, minorVersion});
    }
    if (profile) {
        eglAttributes.insert(eglAttributes.end(),
                             {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              *profile == WGL_CONTEXT_CORE_PROFILE_BIT_ARB
                                  ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT
                                  : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT});
    }
    eglAttributes.push_back(EGL_NONE);

    EGLDisplay display = ProcessDisplay::get().egl();
    // eglCreateContext makes a context for the API bound on this thread, so this has to come
    // first. Creating it without a config lets one context be used with surfaces of different
    // configs; ProcessDisplay::initialize refuses displays that lack the extension for it.
    eglBindAPI(EGL_OPENGL_API);
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, share, eglAttributes.data());
    if (context == EGL_NO_CONTEXT) {
        // eglGetError also resets the error, so it is read once and kept. With a version
        // requested, EGL_BAD_MATCH is reported as an unavailable version; other EGL codes become
        // the last error unchanged, and FormatMessageA has texts for them.
        const EGLint error = eglGetError();
        setLastError(versioned && error == EGL_BAD_MATCH ? ERROR_INVALID_VERSION_ARB : static_cast<ErrorCode>(error));
        return nullptr;
    }
    // The handle is a running number in a pointer's type, not an address, and must never be
    // dereferenced. The counter moves on with each context, so the handle of a deleted context is
    // not handed out again for the next one.
    auto* handle = reinterpret_cast<ContextHandle>(layer.nextContext++);
    // From here on the record owns the EGL context, and erasing the record destroys it.
    layer.contexts[handle].context = EglContextObject(display, context);
    return handle;
}

ContextHandle createContextAttribsARB(DeviceContextHandle deviceContext, ContextHandle shareContext,
                                      const int* attributes)
{
    return createContext(deviceContext, shareContext, attributes);
}

} // namespace

} // namespace internal

using internal::Layer;
using internal::ProcessDisplay;
using internal::setLastError;

ContextHandle wglCreateContext(DeviceContextHandle deviceContext)
{
    return internal::createContext(deviceContext, nullptr, nullptr);
}

// A null context releases whatever the thread has current, ignores deviceContext and succeeds even
// if there was nothing to release. On each failure path the thread's binding and the records'
// currentOn stay as they were.
bool wglMakeCurrent(DeviceContextHandle deviceContext, ContextHandle context)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    if (context == nullptr) {
        internal::releaseCurrent(layer, internal::current);
        return true;
    }
    layer.handleEvents(false);
    const auto found = layer.contexts.find(context);
    if (found == layer.contexts.end()) {
        setLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const internal::WindowRecord* window = layer.windowOf(deviceContext);
    if (window == nullptr)
        return false;
    if (window->pixelFormat == 0) {
        setLastError(ERROR_INVALID_PIXEL_FORMAT);
        return false;
    }
    internal::ContextRecord& record = found->second;
    const std::thread::id thisThread = std::this_thread::get_id();
    // A context can be current on one thread at a time. Making it current again on the same thread
    // is allowed, for example to move it to another window.
    if (record.currentOn && *record.currentOn != thisThread) {
        setLastError(ERROR_BUSY);
        return false;
    }
    // Windows that are not the application's get no surface, and the context is then current
    // without one; this relies on the surfaceless extension that ProcessDisplay::initialize
    // demands.
    EGLSurface surface = window->application ? window->surface.get() : EGL_NO_SURFACE;
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(ProcessDisplay::get().egl(), surface, surface, record.context.get())) {
        const EGLint error = eglGetError();
        setLastError(error == EGL_BAD_ACCESS ? ERROR_BUSY : static_cast<ErrorCode>(error));
        return false;
    }
    internal::CurrentBinding& binding = internal::current;
    // Going straight from one context to another makes EGL release the first, and its record has
    // to follow, or it would look busy to other threads for good. When the context stays the same
    // there is nothing to clear.
    if (binding.context != nullptr && binding.context != context) {
        const auto previous = layer.contexts.find(binding.context);
        if (previous != layer.contexts.end())
            previous->second.currentOn.reset();
    }
    record.currentOn = thisThread;
    binding.context = context;
    binding.deviceContext = deviceContext;
    // The draw and read buffers are state of the context, so the flag lives in its record and not
    // with the window. This must come after eglMakeCurrent has succeeded, because the GL calls act
    // on the current context.
    if (window->application && !record.windowBuffersChosen) {
        internal::drawToBackBuffers();
        record.windowBuffersChosen = true;
    }
    return true;
}

bool wglDeleteContext(ContextHandle context)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    const auto found = layer.contexts.find(context);
    if (found == layer.contexts.end()) {
        setLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (found->second.currentOn && *found->second.currentOn != std::this_thread::get_id()) {
        setLastError(ERROR_BUSY);
        return false;
    }
    // Release comes before erase, because releaseCurrent looks the context up in layer.contexts.
    // It changes the record but does not remove it, so the iterator found stays valid.
    if (internal::current.context == context)
        internal::releaseCurrent(layer, internal::current);
    layer.contexts.erase(found);
    return true;
}

// Reads only this thread's binding, so it needs no lock.
DeviceContextHandle wglGetCurrentDC() { return internal::current.deviceContext; }

// The tests run from the most specific to the most general: hidden names, the layer's own two
// functions, other wgl names, replacements, and last the driver. Without a current context the
// answer is null for every name.
ProcAddress wglGetProcAddress(const char* name)
{
    if (name == nullptr || internal::current.context == nullptr || internal::isEntryPointHidden(name))
        return nullptr;
    if (std::strcmp(name, "wglChoosePixelFormatARB") == 0)
        return reinterpret_cast<ProcAddress>(&internal::choosePixelFormatARB);
    if (std::strcmp(name, "wglCreateContextAttribsARB") == 0)
        return reinterpret_cast<ProcAddress>(&internal::createContextAttribsARB);
    // Other wgl names are not passed on to EGL, so callers see those functions as absent.
    if (std::strncmp(name, "wgl", 3) == 0)
        return nullptr;
    const auto driverEntryPoint = [](const char* entryPoint) {
        return reinterpret_cast<ProcAddress>(eglGetProcAddress(entryPoint));
    };
    // The lookup is passed along so that a replacement can reach the driver's own function. A null
    // answer means that the name is not replaced.
    if (ProcAddress replaced = internal::entryPointOfSwitches(name, driverEntryPoint))
        return replaced;
    return driverEntryPoint(name);
}

bool SwapBuffers(DeviceContextHandle deviceContext)
{
    EGLSurface surface = EGL_NO_SURFACE;
    {
        Layer& layer = Layer::get();
        std::lock_guard<std::mutex> lock(layer.mutex);
        layer.handleEvents(false);
        const internal::WindowRecord* window = layer.windowOf(deviceContext);
        if (window == nullptr)
            return false;
        if (window->pixelFormat == 0) {
            setLastError(ERROR_INVALID_PIXEL_FORMAT);
            return false;
        }
        // Only application windows have a surface to present; for others the call succeeds without
        // doing anything.
        if (!window->application)
            return true;
        surface = window->surface.get();
    }
    // Not under the layer's lock: presenting waits for the frame. A surface destroyed meanwhile stays
    // alive while it is current on this thread, and EGL refuses it otherwise.
    if (!eglSwapBuffers(ProcessDisplay::get().egl(), surface)) {
        setLastError(static_cast<ErrorCode>(eglGetError()));
        return false;
    }
    // The image travels on the layer's connection; once the server has handled it, every other client
    // (the application reading its window back, say) sees the new frame.
    Layer& layer = Layer::get();
    // The first lock ended with the block above. It is taken again so that this sync cannot fall
    // inside another thread's X error trap, whose callers hold the same lock.
    std::lock_guard<std::mutex> lock(layer.mutex);
    XSync(ProcessDisplay::get().x11(), False);
    return true;
}

} // namespace KavoPlatform

// The process's one EGL display, and the X11 connection under it when there is an X server.
// Only the layer's own sources include this header.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>

#include <memory>
#include <utility>
#include <vector>

namespace KavoPlatform::internal {

// An EGL object that is destroyed with its owner.
template <typename Handle, EGLBoolean (*destroy)(EGLDisplay, Handle)> class EglObject {
public:
    EglObject() = default;
    EglObject(EGLDisplay display, Handle handle) : display_(display), handle_(handle) {}
    ~EglObject() { reset(); }
    EglObject(EglObject&& other) noexcept : display_(other.display_), handle_(std::exchange(other.handle_, Handle{})) {}
    EglObject& operator=(EglObject&& other) noexcept
    {
        if (this != &other) {
            reset();
            display_ = other.display_;
            handle_ = std::exchange(other.handle_, Handle{});
        }
        return *this;
    }
    EglObject(const EglObject&) = delete;
    EglObject& operator=(const EglObject&) = delete;

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Handle{}; }

    void reset()
    {
        if (handle_ != Handle{})
            destroy(display_, std::exchange(handle_, Handle{}));
    }

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    Handle handle_{};
};

using EglSurfaceObject = EglObject<EGLSurface, eglDestroySurface>;
using EglContextObject = EglObject<EGLContext, eglDestroyContext>;

// One EGL config that can serve as a pixel format.
struct FormatInfo {
    EGLConfig config = nullptr;
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
    int depth = 0;
    int stencil = 0;
    bool windowSurfaces = false; // can back an X11 window
    VisualID visual = 0;         // the X11 visual of its window surfaces
};

class ProcessDisplay {
public:
    // Opens the display on first use, once, on whichever thread asks first. Never destroyed, like the
    // rest of the layer's process state (see untilProcessExit).
    static ProcessDisplay& get();

    // False when no EGL display could be initialised; error() then tells why.
    bool ready() const { return egl_ != EGL_NO_DISPLAY; }
    EGLint error() const { return error_; }

    EGLDisplay egl() const { return egl_; }
    // The layer's X11 connection, or null on the surfaceless platform.
    ::Display* x11() const { return x11_.get(); }

    // Pixel format n is formats()[n - 1].
    const std::vector<FormatInfo>& formats() const { return formats_; }

    // Runs X11 requests and waits for them; answers the X11 error code they raised on this connection,
    // 0 for none. Callers hold the layer's lock, so traps never overlap.
    template <typename Requests> int trapXErrors(Requests&& requests)
    {
        beginXErrorTrap();
        std::forward<Requests>(requests)();
        return endXErrorTrap();
    }

    ProcessDisplay(const ProcessDisplay&) = delete;
    ProcessDisplay& operator=(const ProcessDisplay&) = delete;

private:
    struct Key {};

public:
    explicit ProcessDisplay(Key);

private:
    struct CloseXDisplay {
        void operator()(::Display* display) const { XCloseDisplay(display); }
    };

    bool initialize(EGLenum platform, void* nativeDisplay);
    void loadFormats();
    void beginXErrorTrap();
    int endXErrorTrap();

    std::unique_ptr<::Display, CloseXDisplay> x11_;
    EGLDisplay egl_ = EGL_NO_DISPLAY;
    EGLint error_ = EGL_SUCCESS;
    std::vector<FormatInfo> formats_;
};

} // namespace KavoPlatform::internal

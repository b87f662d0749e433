// A GL context of the benchmark's own, current on the thread that makes it, through the platform's
// Win32/WGL-shaped layer: a hidden window and a context with no version asked for, which the driver
// makes its newest compatibility context. It draws into a 64 × 64 RGBA8 framebuffer object of its own,
// the size of the benchmark scene's target, so that the fixed-function baselines draw like the library
// does.
#pragma once

#include "wgl/win32.hpp"

#include <GL/gl.h>
#include <GL/glext.h>

namespace KavoBench {

class own_context {
public:
    own_context()
    {
        using namespace KavoPlatform;
        static const wchar_t className[] = L"KavoBenchmarkContext";
        WindowClass windowClass;
        windowClass.style = CS_OWNDC;
        windowClass.procedure = DefWindowProcA;
        windowClass.instance = GetModuleHandleA(nullptr);
        windowClass.className = className;
        RegisterClassW(&windowClass);   // a second context finds the class registered
        window_ = CreateWindowExW(0, className, L"Benchmark", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, 0, nullptr,
                                  windowClass.instance, nullptr);
        if (!window_)
            return;
        deviceContext_ = GetDC(window_);
        PixelFormatDescriptor descriptor;
        descriptor.flags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        descriptor.colorBits = 32;
        descriptor.alphaBits = 8;
        const int format = deviceContext_ ? ChoosePixelFormat(deviceContext_, &descriptor) : 0;
        if (format == 0 || !SetPixelFormat(deviceContext_, format, &descriptor))
            return;
        context_ = wglCreateContext(deviceContext_);
        if (!context_ || !wglMakeCurrent(deviceContext_, context_))
            return;
        genFramebuffers_ = load<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
        bindFramebuffer_ = load<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
        framebufferTexture2D_ = load<PFNGLFRAMEBUFFERTEXTURE2DPROC>("glFramebufferTexture2D");
        checkFramebufferStatus_ = load<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus");
        deleteFramebuffers_ = load<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers");
        if (!genFramebuffers_ || !bindFramebuffer_ || !framebufferTexture2D_ || !checkFramebufferStatus_ ||
            !deleteFramebuffers_)
            return;
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        genFramebuffers_(1, &framebuffer_);
        bindFramebuffer_(GL_FRAMEBUFFER, framebuffer_);
        framebufferTexture2D_(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        ready_ = checkFramebufferStatus_(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glViewport(0, 0, 64, 64);
    }

    ~own_context()
    {
        using namespace KavoPlatform;
        if (context_) {
            if (framebuffer_)
                deleteFramebuffers_(1, &framebuffer_);
            if (texture_)
                glDeleteTextures(1, &texture_);
            wglDeleteContext(context_);
        }
        if (window_)
            DestroyWindow(window_);
    }

    own_context(const own_context&) = delete;
    own_context& operator=(const own_context&) = delete;

    // Current on the thread that made it, with its framebuffer bound.
    bool ready() const { return ready_; }
    // A GL function of the context's driver, or null.
    template <typename F> F load(const char* name) const
    {
        return reinterpret_cast<F>(KavoPlatform::wglGetProcAddress(name));
    }

private:
    KavoPlatform::WindowHandle window_ = 0;
    KavoPlatform::DeviceContextHandle deviceContext_ = nullptr;
    KavoPlatform::ContextHandle context_ = nullptr;
    GLuint texture_ = 0;
    GLuint framebuffer_ = 0;
    bool ready_ = false;
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers_ = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer_ = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebufferTexture2D_ = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus_ = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers_ = nullptr;
};

} // namespace KavoBench

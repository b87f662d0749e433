// The layer's tables of window classes, windows, device contexts and contexts, and the helpers that its
// sources share. Only the layer's own sources include this header.
#pragma once

#include "egl_display.hpp"
#include "wgl/win32.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace KavoPlatform::internal {

struct WindowRecord {
    // An application's X11 window, known from its first GetDC; otherwise a hidden window of this layer.
    bool application = false;
    VisualID visual = 0; // application windows: the window's X11 visual
    DeviceContextHandle deviceContext = nullptr;
    int pixelFormat = 0;        // 0 until SetPixelFormat
    EglSurfaceObject surface;   // application windows, from SetPixelFormat on
};

struct ContextRecord {
    EglContextObject context;
    std::optional<std::thread::id> currentOn;
    // Set once the context has drawn to a window's back buffer (see wglMakeCurrent).
    bool windowBuffersChosen = false;
};

class Layer {
public:
    // The process's one layer, never destroyed (see untilProcessExit).
    static Layer& get();

    std::mutex mutex;
    std::set<std::wstring> classes;
    std::map<WindowHandle, WindowRecord> windows;
    std::map<DeviceContextHandle, WindowHandle> deviceContexts;
    std::map<ContextHandle, ContextRecord> contexts;

    // Hidden windows are numbered above the 32-bit range of X11 window ids.
    static constexpr WindowHandle firstHiddenWindow = WindowHandle{1} << 32;
    WindowHandle nextHiddenWindow = firstHiddenWindow;
    std::uintptr_t nextDeviceContext = 1;
    std::uintptr_t nextContext = 1;

    // The window of a device context, or null (with ERROR_INVALID_HANDLE as the last error).
    WindowRecord* windowOf(DeviceContextHandle deviceContext);

    // Forgets the application windows whose DestroyNotify has arrived; with a round trip, first waits
    // for the events of every request the server has handled so far.
    void forgetDestroyedWindows(bool roundTrip);

    // The pixel formats a window can take.
    static bool offers(const WindowRecord& window, const FormatInfo& format);

    DeviceContextHandle newDeviceContext(WindowHandle window);
};

// wglChoosePixelFormatARB, as wglGetProcAddress hands it out.
bool choosePixelFormatARB(DeviceContextHandle deviceContext, const int* intAttributes,
                          const float* floatAttributes, unsigned maxFormats, int* formats,
                          unsigned* formatCount);

// The calling thread's last error.
void setLastError(ErrorCode code);

// Test switches, as the layer reads them.
bool consumeSetPixelFormatFailure();
bool isContextVersionRefused(int version);
bool isEntryPointHidden(const char* name);

} // namespace KavoPlatform::internal

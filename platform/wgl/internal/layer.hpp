// The layer's tables of window classes, windows, device contexts and contexts, and the helpers that its
// sources share. Only the layer's own sources include this header.
#pragma once

#include "egl_display.hpp"
#include "wgl/win32.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace KavoPlatform::internal {

struct WindowRecord {
    // An application's X11 window, known from its first GetDC; otherwise a window of this layer: a
    // hidden one, or a child window on the X server.
    bool application = false;
    bool child = false;
    VisualID visual = 0; // application windows: the window's X11 visual
    DeviceContextHandle deviceContext = nullptr;
    int pixelFormat = 0;      // 0 until SetPixelFormat
    EglSurfaceObject surface; // application windows, from SetPixelFormat on
    // Windows of this layer: their class's procedure, and whether EnableWindow disabled them.
    WindowProcedure procedure = nullptr;
    bool disabled = false;
    bool needsPaint = false; // child windows: exposed and not validated since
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
    std::map<std::wstring, WindowProcedure> classes; // registered class names and their procedures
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

    // Reads the events that have arrived on the layer's connection: forgets the application and child
    // windows whose DestroyNotify has come, and marks exposed child windows as needing paint. With a
    // round trip, first waits for the events of every request the server has handled so far.
    void handleEvents(bool roundTrip);

    // A window of this layer (hidden or child), or null with the last error set: ERROR_ACCESS_DENIED
    // for an application window, ERROR_INVALID_WINDOW_HANDLE for an unknown one.
    WindowRecord* ownWindow(WindowHandle window);

    // The pixel formats a window can take.
    static bool offers(const WindowRecord& window, const FormatInfo& format);

    DeviceContextHandle newDeviceContext(WindowHandle window);
};

// What CreateWindowExW was given for a child window.
struct ChildWindowRequest {
    WindowProcedure procedure;
    const wchar_t* title;
    std::uint32_t style;
    int x;
    int y;
    int width;
    int height;
    WindowHandle parent;
};

// CreateWindowExW with a parent, and DestroyWindow's part for a child window (false when the X server
// no longer has it). The layer's lock is held.
WindowHandle createChildWindow(Layer& layer, const ChildWindowRequest& request);
bool destroyChildWindow(WindowHandle window);

// wglChoosePixelFormatARB, as wglGetProcAddress hands it out.
bool choosePixelFormatARB(DeviceContextHandle deviceContext, const int* intAttributes, const float* floatAttributes,
                          unsigned maxFormats, int* formats, unsigned* formatCount);

// The calling thread's last error.
void setLastError(ErrorCode code);

// Test switches, as the layer reads them.
bool consumeSetPixelFormatFailure();
bool isContextVersionRefused(int version);
bool isEntryPointHidden(const char* name);
// The entry point wglGetProcAddress hands out for a name while a switch replaces it (the driver's own
// one comes from the given lookup), or null.
ProcAddress entryPointOfSwitches(const char* name, ProcAddress (*driverEntryPoint)(const char*));

} // namespace KavoPlatform::internal

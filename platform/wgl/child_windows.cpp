// Child windows: X11 windows of the layer's connection inside an application's window.
#include "internal/layer.hpp"

#include <X11/Xutil.h>

#include <algorithm>
#include <string>
#include <utility>

namespace KavoPlatform {

namespace internal {

namespace {

// X11 carries positions as 16-bit signed values and sizes as 16-bit unsigned ones, and has no empty
// windows; a Win32 caller may ask for anything an int holds.
int toX11Position(int value) { return std::clamp(value, -32768, 32767); }

// X11 refuses a window of zero width or height, so 0 and negative values become 1; 70000 becomes
// 65535.
unsigned toX11Size(int value) { return static_cast<unsigned>(std::clamp(value, 1, 65535)); }

// Window names are Latin-1 strings in X11; other characters become '?'.
std::string latin1(const wchar_t* text)
{
    std::string name;
    for (const wchar_t* at = text; at != nullptr && *at != L'\0'; ++at)
        name.push_back(static_cast<unsigned long>(*at) <= 0xFF ? static_cast<char>(*at) : '?');
    return name;
}

} // namespace

// Takes no lock itself: the caller must hold layer.mutex, because the function changes
// layer.windows and uses the X error trap. It returns 0 with the last error set on failure, and
// adds a record only once the server has accepted the window.
WindowHandle createChildWindow(Layer& layer, const ChildWindowRequest& request)
{
    const auto known = layer.windows.find(request.parent);
    // A known window that is neither the application's own nor a child is a hidden one. A parent
    // that is not in layer.windows passes this test and is left for the X server to judge.
    const bool hiddenParent = known != layer.windows.end() && !known->second.application && !known->second.child;
    // Hidden windows have no place on the screen to hold a child; owned top-level windows are not made here.
    if (hiddenParent || (request.style & WS_CHILD) == 0) {
        setLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    ProcessDisplay& display = ProcessDisplay::get();
    ::Display* connection = display.x11();
    // A number in the hidden range that has no record gets past the test above; it must not reach
    // the server as a window ID. The connection is null on the surfaceless platform, where no
    // child can be made.
    if (request.parent >= Layer::firstHiddenWindow || connection == nullptr) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    ::Window window = 0;
    const std::string name = latin1(request.title);
    // Xlib picks the window ID on the client side, so XCreateWindow returns one even if the server
    // then refuses the request. Only the sync at the end of the trap shows whether the window
    // exists, which is why the error is tested and not the ID.
    const int error = display.trapXErrors([&] {
        // Exposure and structure events only: input over the window goes on to the parent.
        XSetWindowAttributes attributes{};
        attributes.event_mask = ExposureMask | StructureNotifyMask;
        window = XCreateWindow(connection, request.parent, toX11Position(request.x), toX11Position(request.y),
                               toX11Size(request.width), toX11Size(request.height), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWEventMask, &attributes);
        XStoreName(connection, window, name.c_str());
        if ((request.style & WS_VISIBLE) != 0)
            XMapWindow(connection, window);
    });
    // This second trap swallows the error that destroying a nonexistent window raises; its result
    // is of no interest.
    if (error != 0) {
        // Most likely the parent does not exist, and the window with it; if it does, it goes.
        display.trapXErrors([&] { XDestroyWindow(connection, window); });
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    WindowRecord& record = layer.windows[window];
    // This mark lets SetWindowPos move and resize the window, and lets the window be the parent of
    // further children.
    record.child = true;
    record.procedure = request.procedure;
    record.disabled = (request.style & WS_DISABLED) != 0;
    record.deviceContext = layer.newDeviceContext(window);
    return window;
}

// Answers true if the server accepted the request. Only the X11 window is dealt with here: the
// record in layer.windows and the last error stay as they are. The caller holds the layer's lock,
// as for every trap.
bool destroyChildWindow(WindowHandle window)
{
    ProcessDisplay& display = ProcessDisplay::get();
    return display.trapXErrors([&] { XDestroyWindow(display.x11(), window); }) == 0;
}

} // namespace internal

using internal::Layer;
using internal::ProcessDisplay;
using internal::setLastError;
using internal::WindowRecord;

// Moves and resizes child windows only. Stacking order cannot be changed, so a call without
// SWP_NOZORDER fails, whatever the window. For other windows of the layer the call succeeds
// without doing anything.
bool SetWindowPos(WindowHandle window, WindowHandle, int x, int y, int width, int height, std::uint32_t flags)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    WindowRecord* record = layer.ownWindow(window);
    if (record == nullptr)
        return false;
    if ((flags & SWP_NOZORDER) == 0) {
        setLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    if (!record->child)
        return true;
    XWindowChanges changes{};
    // The server reads just the fields whose bits are set here, so a skipped move or size leaves
    // the old values in force. With SWP_NOZORDER | SWP_NOSIZE and x = 40000, the request carries
    // CWX | CWY and x = 32767, and the zero width and height in changes are ignored.
    unsigned changed = 0;
    if ((flags & SWP_NOMOVE) == 0) {
        changes.x = internal::toX11Position(x);
        changes.y = internal::toX11Position(y);
        changed |= CWX | CWY;
    }
    if ((flags & SWP_NOSIZE) == 0) {
        changes.width = static_cast<int>(internal::toX11Size(width));
        changes.height = static_cast<int>(internal::toX11Size(height));
        changed |= CWWidth | CWHeight;
    }
    ProcessDisplay& display = ProcessDisplay::get();
    if (display.trapXErrors([&] { XConfigureWindow(display.x11(), window, changed, &changes); }) != 0) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

// Sends nothing to the X server; it just flips the flag in the record. The result is the earlier
// state, not success: true if the window was disabled before the call, false if it was enabled or
// is not one of the layer's windows.
bool EnableWindow(WindowHandle window, bool enable)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    WindowRecord* record = layer.ownWindow(window);
    if (record == nullptr)
        return false;
    return std::exchange(record->disabled, !enable);
}

// ---------------------------------------------------------------------------------------------------------
// Messages and painting
// ---------------------------------------------------------------------------------------------------------

bool PeekMessageW(Message* message, WindowHandle window, std::uint32_t filterMin, std::uint32_t filterMax,
                  std::uint32_t)
{
    if (message == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Two zeros mean no filter. Otherwise the range includes both ends, so filterMin = filterMax =
    // WM_PAINT still lets paint messages through.
    const bool everyMessage = filterMin == 0 && filterMax == 0;
    const bool paintWanted = everyMessage || (filterMin <= WM_PAINT && WM_PAINT <= filterMax);
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    // Comes before the filter is applied, so a call that cannot return WM_PAINT still has events
    // handled.
    layer.handleEvents(false);
    if (!paintWanted)
        return false;
    // WM_PAINT is the one message this function reports, and it is derived from needsPaint rather
    // than taken from a queue. The flag is not cleared here, so the same message comes back on
    // each call until BeginPaint runs for that window.
    for (const auto& [handle, record] : layer.windows) {
        if (record.needsPaint && (window == 0 || handle == window)) {
            *message = Message{handle, WM_PAINT, 0, 0};
            return true;
        }
    }
    return false;
}

std::intptr_t DispatchMessageW(const Message* message)
{
    if (message == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The pointer is copied out so that the lock can end before the call. The mutex is not
    // recursive: a procedure that calls BeginPaint would deadlock if it were still held.
    WindowProcedure procedure = nullptr;
    {
        Layer& layer = Layer::get();
        std::lock_guard<std::mutex> lock(layer.mutex);
        const WindowRecord* record = layer.ownWindow(message->window);
        if (record == nullptr)
            return 0;
        procedure = record->procedure;
    }
    // The procedure may call back into the layer.
    return procedure != nullptr ? procedure(message->window, message->message, message->wParam, message->lParam) : 0;
}

// Clearing needsPaint is what ends the stream of WM_PAINT messages from PeekMessageW. Of the
// PaintStruct, only deviceContext is filled in.
DeviceContextHandle BeginPaint(WindowHandle window, PaintStruct* paint)
{
    if (paint == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    WindowRecord* record = layer.ownWindow(window);
    if (record == nullptr)
        return nullptr;
    record->needsPaint = false;
    paint->deviceContext = record->deviceContext;
    return paint->deviceContext;
}

// BeginPaint has already cleared the flag and holds nothing open, so there is nothing to finish.
bool EndPaint(WindowHandle, const PaintStruct*) { return true; }

std::intptr_t DefWindowProcA(WindowHandle window, std::uint32_t message, std::uintptr_t, std::intptr_t)
{
    // A window whose procedure leaves painting to the default still needs its needsPaint flag
    // cleared, or a message loop would get the same WM_PAINT without end. BeginPaint takes the
    // layer's lock, so the caller must not hold it.
    if (message == WM_PAINT) {
        PaintStruct paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
    }
    return 0;
}

std::intptr_t DefWindowProcW(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    // No message handled here carries text, so the narrow and wide versions can share one body.
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace KavoPlatform

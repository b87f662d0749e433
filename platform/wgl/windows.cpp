// Window classes, windows, device contexts and pixel formats.
#include "internal/layer.hpp"
#include "common/process_lifetime.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace KavoPlatform {

namespace internal {

Layer& Layer::get() { return untilProcessExit<Layer>(); }

// The pointer leads into the windows map: use it under the layer's lock, and not after
// handleEvents or DestroyWindow may have erased the record.
WindowRecord* Layer::windowOf(DeviceContextHandle deviceContext)
{
    const auto found = deviceContexts.find(deviceContext);
    if (found == deviceContexts.end()) {
        setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // handleEvents and DestroyWindow erase a window together with its device context, so a device
    // context that is found still has its record.
    return &windows.at(found->second);
}

void Layer::handleEvents(bool roundTrip)
{
    ::Display* connection = ProcessDisplay::get().x11();
    if (connection == nullptr)
        return;
    // After XSync the events of all earlier requests are in the local queue. False keeps them
    // there for the loop below; True would throw them away.
    if (roundTrip)
        XSync(connection, False);
    // XNextEvent blocks on an empty queue, so it is called only while XPending reports an event.
    while (XPending(connection) > 0) {
        XEvent event;
        XNextEvent(connection, &event);
        if (event.type == Expose) {
            const auto found = windows.find(event.xexpose.window);
            // An exposure may still arrive for a window that has been forgotten, so an unknown id
            // is ignored.
            if (found != windows.end() && found->second.child)
                found->second.needsPaint = true;
            continue;
        }
        if (event.type != DestroyNotify)
            continue;
        // A child window goes with its parent, whoever destroys that.
        const auto found = windows.find(event.xdestroywindow.window);
        // The device context goes first, since its handle is read from the record that the next
        // erase frees.
        if (found != windows.end() && (found->second.application || found->second.child)) {
            deviceContexts.erase(found->second.deviceContext);
            windows.erase(found);
        }
    }
}

WindowRecord* Layer::ownWindow(WindowHandle window)
{
    const auto found = windows.find(window);
    if (found == windows.end()) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (found->second.application) {
        setLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return &found->second;
}

bool Layer::offers(const WindowRecord& window, const FormatInfo& format)
{
    if (window.child)
        return false;
    // A hidden window gets no EGL surface, so every format fits it. An application window needs a
    // format that can make window surfaces and has the window's own visual, or EGL could not
    // create its surface.
    return !window.application || (format.windowSurfaces && format.visual == window.visual);
}

DeviceContextHandle Layer::newDeviceContext(WindowHandle window)
{
    // The handle is a running number in the shape of a pointer, not an address. Counting starts at
    // 1, so it is not null, and numbers are not handed out again, so the handle of a destroyed
    // window does not come to mean a newer one.
    auto* deviceContext = reinterpret_cast<DeviceContextHandle>(nextDeviceContext++);
    deviceContexts.emplace(deviceContext, window);
    return deviceContext;
}

namespace {

// What a caller asks of a pixel format. Every format this layer offers draws to its window with OpenGL,
// is RGBA and double-buffered.
struct FormatRequest {
    // Empty means that the caller did not mention the property; only an explicit false rules
    // formats out.
    std::optional<bool> drawToWindow;
    std::optional<bool> supportOpenGL;
    bool rgba = true;
    int colorBits = 0; // red, green, blue and alpha together
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
    int depth = 0;
    int stencil = 0;
};

// Offered formats that meet the request's fixed properties, best first: those with none of the requested
// sizes short (the only ones when smallerSizes is false), then the fewest bits beyond the request, then
// the driver's order.
std::vector<int> rankFormats(const WindowRecord& window, const FormatRequest& request, bool smallerSizes)
{
    // An empty optional compares unequal to false, so only an explicit false ends here. No format
    // could meet such a request, and the result is an empty list, not an error.
    if (request.drawToWindow == false || request.supportOpenGL == false || !request.rgba)
        return {};
    struct Candidate {
        int shortBits;
        int extraBits;
        int format;
    };
    std::vector<Candidate> candidates;
    const std::vector<FormatInfo>& formats = ProcessDisplay::get().formats();
    for (std::size_t index = 0; index < formats.size(); ++index) {
        const FormatInfo& format = formats[index];
        if (!Layer::offers(window, format))
            continue;
        // Each pair is what the format has and what is wanted. Colour enters twice, as a total and
        // per channel, because a descriptor gives only the total while an attribute list gives the
        // channels.
        const std::pair<int, int> sizes[] = {
            {format.red + format.green + format.blue + format.alpha, request.colorBits},
            {format.red, request.red},
            {format.green, request.green},
            {format.blue, request.blue},
            {format.alpha, request.alpha},
            {format.depth, request.depth},
            {format.stencil, request.stencil},
        };
        // Formats are numbered from 1, so index 0 becomes format 1 and 0 stays free to mean none.
        Candidate candidate{0, 0, static_cast<int>(index) + 1};
        for (const auto& [has, wanted] : sizes) {
            // Missing and surplus bits are summed apart, so a surplus in one size cannot hide a
            // lack in another. If only 24 depth bits are wanted, a format with 8 red, 8 green, 8
            // blue, 16 depth and no other bits is 8 short and has 48 extra: 24 from the colour
            // total and 24 from the channels.
            candidate.shortBits += std::max(wanted - has, 0);
            candidate.extraBits += std::max(has - wanted, 0);
        }
        if (candidate.shortBits == 0 || smallerSizes)
            candidates.push_back(candidate);
    }
    // Missing bits decide before surplus ones: 0 short with 40 extra comes before 8 short with 0
    // extra. The sort must be stable, or equal candidates would lose the driver's order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.shortBits != b.shortBits ? a.shortBits < b.shortBits : a.extraBits < b.extraBits;
    });
    std::vector<int> ranked;
    for (const Candidate& candidate : candidates)
        ranked.push_back(candidate.format);
    return ranked;
}

// Reads name and value pairs up to a 0 name; a null list counts as empty, and a repeated attribute
// takes its last value. On false the request may be partly filled, so the caller must drop it.
bool readAttributes(const int* attributes, FormatRequest& request)
{
    for (const int* pair = attributes; pair != nullptr && pair[0] != 0; pair += 2) {
        const int value = pair[1];
        switch (pair[0]) {
        case WGL_DRAW_TO_WINDOW_ARB:
            request.drawToWindow = value != 0;
            break;
        case WGL_SUPPORT_OPENGL_ARB:
            request.supportOpenGL = value != 0;
            break;
        case WGL_PIXEL_TYPE_ARB:
            // Colour index is a valid value although no format offers it: the request is accepted
            // and rankFormats then finds nothing. Any other value is an error.
            if (value != WGL_TYPE_RGBA_ARB && value != WGL_TYPE_COLORINDEX_ARB)
                return false;
            request.rgba = value == WGL_TYPE_RGBA_ARB;
            break;
        case WGL_RED_BITS_ARB:
            request.red = value;
            break;
        case WGL_GREEN_BITS_ARB:
            request.green = value;
            break;
        case WGL_BLUE_BITS_ARB:
            request.blue = value;
            break;
        case WGL_ALPHA_BITS_ARB:
            request.alpha = value;
            break;
        case WGL_DEPTH_BITS_ARB:
            request.depth = value;
            break;
        case WGL_STENCIL_BITS_ARB:
            request.stencil = value;
            break;
        default:
            return false;
        }
    }
    return true;
}

// The window of a device context, once the display is open; null with the last error set otherwise.
WindowRecord* windowWithDisplay(Layer& layer, DeviceContextHandle deviceContext)
{
    // The handle is checked before the display, so an unknown device context gives
    // ERROR_INVALID_HANDLE even when the display could not be opened.
    WindowRecord* window = layer.windowOf(deviceContext);
    if (window != nullptr && !ProcessDisplay::get().ready()) {
        setLastError(static_cast<ErrorCode>(ProcessDisplay::get().error()));
        return nullptr;
    }
    return window;
}

// Only its address matters: it serves as the program's module handle, unique and not null.
char programModule = 0;

// Holds the X server for the layer's connection alone: no other client's request runs meanwhile.
class ServerGrab {
public:
    explicit ServerGrab(::Display* connection) : connection_(connection) { XGrabServer(connection_); }
    ~ServerGrab()
    {
        XUngrabServer(connection_);
        // Xlib buffers the ungrab request. Without the flush it could stay unsent, and every other
        // client would remain blocked.
        XFlush(connection_);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    ::Display* connection_;
};

} // namespace

bool choosePixelFormatARB(DeviceContextHandle deviceContext, const int* intAttributes, const float* floatAttributes,
                          unsigned maxFormats, int* formats, unsigned* formatCount)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    WindowRecord* window = windowWithDisplay(layer, deviceContext);
    if (window == nullptr)
        return false;
    FormatRequest request;
    // A list whose first entry is 0 is empty and accepted, just like a null one.
    const bool floatAttributesGiven = floatAttributes != nullptr && floatAttributes[0] != 0.0f;
    if (formats == nullptr || formatCount == nullptr || floatAttributesGiven ||
        !readAttributes(intAttributes, request)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Sizes are minimums here, so a format that is short of even one bit is left out.
    // ChoosePixelFormat passes true instead.
    const std::vector<int> ranked = rankFormats(*window, request, false);
    // The count reported is the number written, not the number that matched: 10 matches with
    // maxFormats 4 give 4. No match is still a success, with a count of 0.
    const std::size_t count = std::min<std::size_t>(ranked.size(), maxFormats);
    std::copy_n(ranked.begin(), count, formats);
    *formatCount = static_cast<unsigned>(count);
    return true;
}

} // namespace internal

using internal::Layer;
using internal::ProcessDisplay;
using internal::setLastError;
using internal::WindowRecord;

ModuleHandle GetModuleHandleA(const char* moduleName)
{
    if (moduleName != nullptr) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return reinterpret_cast<ModuleHandle>(&internal::programModule);
}

namespace internal {
namespace {

// Shared by both registration calls. The atom follows from the number of classes after the
// insertion: the first class gets 0xC000, the third 0xC002.
std::uint16_t registerClass(const wchar_t* className, WindowProcedure procedure)
{
    if (className == nullptr || className[0] == L'\0') {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    // emplace leaves an existing entry alone, so a failed second registration does not replace the
    // first procedure.
    if (!layer.classes.emplace(className, procedure).second) {
        setLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // Atoms of registered classes start at 0xC000.
    return static_cast<std::uint16_t>(0xC000 + layer.classes.size() - 1);
}

} // namespace
} // namespace internal

std::uint16_t RegisterClassW(const WindowClass* windowClass)
{
    if (windowClass == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return internal::registerClass(windowClass->className, windowClass->procedure);
}

std::uint16_t RegisterClassExW(const WindowClassEx* windowClass)
{
    if (windowClass == nullptr || windowClass->size != sizeof(WindowClassEx)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return internal::registerClass(windowClass->className, windowClass->procedure);
}

WindowHandle CreateWindowExW(std::uint32_t, const wchar_t* className, const wchar_t* title, std::uint32_t style, int x,
                             int y, int width, int height, WindowHandle parent, void*, ModuleHandle, void*)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    // The class is checked before the parent and the style, so an unknown class is the error
    // reported when several arguments are wrong.
    const auto windowClass = className == nullptr ? layer.classes.end() : layer.classes.find(className);
    if (windowClass == layer.classes.end()) {
        setLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return 0;
    }
    // Every nonzero parent goes this way, even without WS_CHILD; createChildWindow gets the style
    // and runs under the lock taken here.
    if (parent != 0)
        return internal::createChildWindow(layer, {windowClass->second, title, style, x, y, width, height, parent});
    if ((style & WS_CHILD) != 0) {
        setLastError(ERROR_TLW_WITH_WSCHILD);
        return 0;
    }
    const WindowHandle window = layer.nextHiddenWindow++;
    // A new record has application and child false, and that combination is what marks a hidden
    // window. Neither EGL nor the X server is needed for it.
    WindowRecord& record = layer.windows[window];
    record.deviceContext = layer.newDeviceContext(window);
    record.procedure = windowClass->second;
    record.disabled = (style & WS_DISABLED) != 0;
    return window;
}

bool DestroyWindow(WindowHandle window)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    WindowRecord* record = layer.ownWindow(window);
    if (record == nullptr)
        return false;
    // The record is dropped below even when the X server no longer has the child window, since
    // nothing is left that the handle could stand for.
    const bool destroyed = !record->child || internal::destroyChildWindow(window);
    layer.deviceContexts.erase(record->deviceContext);
    layer.windows.erase(window);
    if (!destroyed)
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return destroyed;
}

DeviceContextHandle GetDC(WindowHandle window)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    // Windows of this layer are answered from the table alone, so this works without an X server.
    const auto hidden = layer.windows.find(window);
    if (hidden != layer.windows.end() && !hidden->second.application)
        return hidden->second.deviceContext;
    ProcessDisplay& display = ProcessDisplay::get();
    ::Display* connection = display.x11();
    // Handles beyond 32 bits would be cut short in X11 requests.
    if (window == 0 || window >= Layer::firstHiddenWindow || connection == nullptr) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The round trip brings in any DestroyNotify that is due before the table is searched.
    // Otherwise a destroyed window, or a new one that reuses its id, would be answered with the
    // old record. The table may change here, hence the second lookup.
    layer.handleEvents(true);
    const auto known = layer.windows.find(window);
    if (known != layer.windows.end())
        return known->second.deviceContext;
    XWindowAttributes attributes{};
    Status queried = 0;
    // The id comes from the caller and may name no window. Untrapped, the X error would reach
    // Xlib's error handler, which by default ends the process.
    const int error = display.trapXErrors([&] {
        // Event masks are kept per client, so selecting events on this connection does not disturb
        // the application's own selection.
        queried = XGetWindowAttributes(connection, window, &attributes);
        // The layer forgets the window when it is destroyed.
        XSelectInput(connection, window, StructureNotifyMask);
    });
    if (error != 0 || queried == 0 || attributes.visual == nullptr) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The record is made only after the server has confirmed the window, so a failed call leaves
    // nothing in the table.
    WindowRecord& record = layer.windows[window];
    record.application = true;
    record.visual = XVisualIDFromVisual(attributes.visual);
    record.deviceContext = layer.newDeviceContext(window);
    return record.deviceContext;
}

int ReleaseDC(WindowHandle window, DeviceContextHandle deviceContext)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    // Only compares and changes nothing; a mismatch answers 0 without setting a last error.
    const auto found = layer.deviceContexts.find(deviceContext);
    return found != layer.deviceContexts.end() && found->second == window ? 1 : 0;
}

int ChoosePixelFormat(DeviceContextHandle deviceContext, const PixelFormatDescriptor* descriptor)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    WindowRecord* window = internal::windowWithDisplay(layer, deviceContext);
    if (window == nullptr)
        return 0;
    if (descriptor == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    internal::FormatRequest request;
    // A missing flag leaves the property open instead of asking for its opposite, so a descriptor
    // without flags can still get a format.
    if ((descriptor->flags & PFD_DRAW_TO_WINDOW) != 0)
        request.drawToWindow = true;
    if ((descriptor->flags & PFD_SUPPORT_OPENGL) != 0)
        request.supportOpenGL = true;
    request.rgba = descriptor->pixelType == PFD_TYPE_RGBA;
    // The channel sizes stay 0, so only the colour total and alpha can count as short.
    request.colorBits = descriptor->colorBits;
    request.alpha = descriptor->alphaBits;
    request.depth = descriptor->depthBits;
    request.stencil = descriptor->stencilBits;
    // Formats below the requested sizes stay in the ranking: a request for 32 depth bits still
    // gets a format when the window's formats have at most 24. The list is empty only if the
    // window is offered no format or the request is not RGBA.
    const std::vector<int> ranked = internal::rankFormats(*window, request, true);
    if (ranked.empty()) {
        setLastError(ERROR_INVALID_PIXEL_FORMAT);
        return 0;
    }
    return ranked.front();
}

bool SetPixelFormat(DeviceContextHandle deviceContext, int format, const PixelFormatDescriptor*)
{
    // Comes before every other check, so while failures are pending each call uses one up,
    // whatever its arguments.
    if (internal::consumeSetPixelFormatFailure()) {
        setLastError(ERROR_INVALID_PIXEL_FORMAT);
        return false;
    }
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> lock(layer.mutex);
    WindowRecord* window = internal::windowWithDisplay(layer, deviceContext);
    if (window == nullptr)
        return false;
    const std::vector<internal::FormatInfo>& formats = ProcessDisplay::get().formats();
    // The range is tested first because the next condition indexes the list with format - 1. For 5
    // formats, 1 to 5 pass, and 0 and 6 are refused.
    if (format < 1 || static_cast<std::size_t>(format) > formats.size() ||
        !Layer::offers(*window, formats[static_cast<std::size_t>(format) - 1])) {
        setLastError(ERROR_INVALID_PIXEL_FORMAT);
        return false;
    }
    // Must come before the surface is made: EGL refuses a second window surface for a window that
    // already has one, so repeating the same format has to end here.
    if (window->pixelFormat != 0) {
        if (window->pixelFormat != format) {
            setLastError(ERROR_INVALID_PIXEL_FORMAT);
            return false;
        }
        return true;
    }
    if (window->application) {
        ProcessDisplay& processDisplay = ProcessDisplay::get();
        ::Display* connection = processDisplay.x11();
        EGLDisplay display = processDisplay.egl();
        ::Window nativeWindow = layer.deviceContexts.at(deviceContext);
        // The driver crashes when it makes a surface for a window that is gone, and the application may
        // have destroyed its window since GetDC. The server is held from the check until the surface is
        // made, so that no other client destroys the window in between.
        EGLSurface surface = EGL_NO_SURFACE;
        {
            const internal::ServerGrab grab(connection);
            XWindowAttributes attributes{};
            // trapXErrors reports the failed request of a window that is gone. Returning from here
            // also ends the grab, through its destructor.
            if (processDisplay.trapXErrors([&] { XGetWindowAttributes(connection, nativeWindow, &attributes); }) != 0) {
                setLastError(ERROR_INVALID_WINDOW_HANDLE);
                return false;
            }
            // On the X11 platform this call takes a pointer to the window id, not the id itself as
            // eglCreateWindowSurface does.
            surface = eglCreatePlatformWindowSurface(display, formats[static_cast<std::size_t>(format) - 1].config,
                                                     &nativeWindow, nullptr);
        }
        if (surface == EGL_NO_SURFACE) {
            // eglGetError tells of this thread's latest EGL call only, so it is read before any
            // other EGL call is made.
            setLastError(static_cast<ErrorCode>(eglGetError()));
            return false;
        }
        window->surface = internal::EglSurfaceObject(display, surface);
    }
    // Set last: after a failure above the format is still 0, and the caller can try again, even
    // with another format.
    window->pixelFormat = format;
    return true;
}

} // namespace KavoPlatform

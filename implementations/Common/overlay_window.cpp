#include "overlay_window.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace KavoCommon {

using namespace KavoPlatform;

namespace {

constexpr const wchar_t* overlayClassName = L"KAVOSwapChainOverlayWindowClass";

// The overlay draws nothing of its own: painting only validates what was exposed.
std::intptr_t overlayWindowProcedure(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam) {
    if (message == WM_PAINT) {
        PaintStruct paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Once per process. The class is never unregistered, and one registered before (by another overlay
// library in the process, say) serves as well, so the result is not looked at.
void registerOverlayClass() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        WindowClassEx windowClass;
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.procedure = overlayWindowProcedure;
        windowClass.className = overlayClassName;
        RegisterClassExW(&windowClass);
    });
}

// The settings carry sizes unsigned; windows take them signed.
std::int32_t toSigned(std::uint32_t value) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

WindowHandle toWindowHandle(void* window) {
    return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window));
}

void* toPointer(WindowHandle window) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window));
}

} // namespace

std::shared_ptr<OverlaySwapChainWindow> OverlaySwapChainWindow::create(const kavo_swap_chain_settings& settings) {
    const char* name = settings.window_system_name;
    if (name == nullptr || name[0] == '\0' || std::strcmp(name, "win32") == 0) {
        return OverlaySwapChainWin32Window::create(settings);
    }
    return nullptr;
}

std::shared_ptr<OverlaySwapChainWin32Window> OverlaySwapChainWin32Window::create(
    const kavo_swap_chain_settings& settings) {
    registerOverlayClass();
    const std::int32_t width = toSigned(settings.width);
    const std::int32_t height = toSigned(settings.height);
    const WindowHandle parent = toWindowHandle(settings.window);
    // A null parent fails here too: a child window needs one.
    const WindowHandle overlay =
        CreateWindowExW(WS_EX_TRANSPARENT, overlayClassName, L"KAVOOverlay", WS_CHILD | WS_VISIBLE | WS_DISABLED,
                        settings.x, settings.y, width, height, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (overlay == 0) {
        return nullptr;
    }
    EnableWindow(overlay, false);
    auto window = std::make_shared<OverlaySwapChainWin32Window>(settings.x, settings.y, width, height, parent, overlay);
    window->processMessages();
    return window;
}

OverlaySwapChainWin32Window::OverlaySwapChainWin32Window(std::int32_t x, std::int32_t y, std::int32_t width,
                                                         std::int32_t height, WindowHandle parentWindow,
                                                         WindowHandle overlayWindow)
    : OverlaySwapChainWindow(x, y, width, height), parentWindow_(parentWindow), overlayWindow_(overlayWindow) {}

OverlaySwapChainWin32Window::~OverlaySwapChainWin32Window() {
    DestroyWindow(overlayWindow_);
}

void* OverlaySwapChainWin32Window::getDisplayHandle() const {
    return nullptr;
}

void* OverlaySwapChainWin32Window::getParentWindowHandle() const {
    return toPointer(parentWindow_);
}

void* OverlaySwapChainWin32Window::getWindowHandle() const {
    return toPointer(overlayWindow_);
}

kavo_error_code OverlaySwapChainWin32Window::setSize(std::int32_t width, std::int32_t height) {
    SetWindowPos(overlayWindow_, 0, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE);
    width_ = width;
    height_ = height;
    processMessages();
    return KAVO_SUCCESS;
}

kavo_error_code OverlaySwapChainWin32Window::setPosition(std::int32_t x, std::int32_t y) {
    SetWindowPos(overlayWindow_, 0, x, y, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
    x_ = x;
    y_ = y;
    processMessages();
    return KAVO_SUCCESS;
}

kavo_error_code OverlaySwapChainWin32Window::setPositionAndSize(std::int32_t x, std::int32_t y, std::int32_t width,
                                                                std::int32_t height) {
    SetWindowPos(overlayWindow_, 0, x, y, width, height, SWP_NOZORDER);
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
    processMessages();
    return KAVO_SUCCESS;
}

// On Win32 the application's message loop would hand the overlay its messages. Here no loop of the
// application reads the window layer's connection, so the overlay does it whenever it has made or
// changed its window: the exposures that this caused reach the window procedure as WM_PAINT, on the
// calling thread. WM_PAINT is the only message, and one stands for every exposure so far.
void OverlaySwapChainWin32Window::processMessages() const {
    Message message;
    if (PeekMessageW(&message, overlayWindow_, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
}

} // namespace KavoCommon

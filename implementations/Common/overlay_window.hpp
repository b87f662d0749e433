// The overlay a swap chain can present through: a borderless child window over a rectangle of the
// application's window, so that rendering shows in that rectangle only. Held by shared ownership, not by
// a handle: a swap chain that replaces another takes its overlay over.
#pragma once

#include "kavo.h"
#include "wgl/win32.hpp"

#include <cstdint>
#include <memory>

namespace KavoCommon {

class OverlaySwapChainWindow {
public:
    // By the settings' window-system name: none, the empty name and "win32" give the Win32 overlay, at the
    // settings' overlay position and size inside the settings' window. Any other name, or a window that
    // cannot be made, gives none.
    static std::shared_ptr<OverlaySwapChainWindow> create(const kavo_swap_chain_settings& settings);

    virtual ~OverlaySwapChainWindow() = default;
    OverlaySwapChainWindow(const OverlaySwapChainWindow&) = delete;
    OverlaySwapChainWindow& operator=(const OverlaySwapChainWindow&) = delete;

    // The window system's display connection, where it has one.
    virtual void* getDisplayHandle() const = 0;
    // The application window that the overlay lies in.
    virtual void* getParentWindowHandle() const = 0;
    // The overlay's own window, to present to.
    virtual void* getWindowHandle() const = 0;
    // Each setter moves or resizes the window, stores what it was given and answers 0.
    virtual kavo_error_code setSize(std::int32_t width, std::int32_t height) = 0;
    virtual kavo_error_code setPosition(std::int32_t x, std::int32_t y) = 0;
    virtual kavo_error_code setPositionAndSize(std::int32_t x, std::int32_t y, std::int32_t width,
                                               std::int32_t height) = 0;

    // The rectangle last given, in pixels of the parent's area.
    std::int32_t x() const { return x_; }
    std::int32_t y() const { return y_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

protected:
    OverlaySwapChainWindow(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
        : x_(x), y_(y), width_(width), height_(height) {}

    std::int32_t x_;
    std::int32_t y_;
    std::int32_t width_;
    std::int32_t height_;
};

// The overlay on a Win32 child window: visible, disabled and transparent to input, of the class
// "KAVOSwapChainOverlayWindowClass" (registered once per process), titled "KAVOOverlay". Its window goes
// with the last owner.
class OverlaySwapChainWin32Window final : public OverlaySwapChainWindow {
public:
    static std::shared_ptr<OverlaySwapChainWin32Window> create(const kavo_swap_chain_settings& settings);

    // Made by create() only.
    OverlaySwapChainWin32Window(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                KavoPlatform::WindowHandle parentWindow, KavoPlatform::WindowHandle overlayWindow);
    ~OverlaySwapChainWin32Window() override;

    // None on Win32.
    void* getDisplayHandle() const override;
    void* getParentWindowHandle() const override;
    void* getWindowHandle() const override;
    kavo_error_code setSize(std::int32_t width, std::int32_t height) override;
    kavo_error_code setPosition(std::int32_t x, std::int32_t y) override;
    kavo_error_code setPositionAndSize(std::int32_t x, std::int32_t y, std::int32_t width,
                                       std::int32_t height) override;

private:
    // Hands the window's pending messages to its procedure (see the source).
    void processMessages() const;

    KavoPlatform::WindowHandle parentWindow_;
    KavoPlatform::WindowHandle overlayWindow_;
};

} // namespace KavoCommon

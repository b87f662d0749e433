#include "window/application_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace KavoPlatform {

namespace {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct DestroyImage {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// The 8-bit value of one channel of a pixel, given the channel's mask.
std::uint32_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1UL) == 0) {
        ++shift;
    }
    const unsigned long maximum = mask >> shift;
    return static_cast<std::uint32_t>((((pixel & mask) >> shift) * 255UL + maximum / 2) / maximum);
}

} // namespace

struct ApplicationWindow::Connection {
    std::unique_ptr<Display, CloseDisplay> display;
    Window window = 0;
};

std::unique_ptr<ApplicationWindow> ApplicationWindow::create(int width, int height) {
    auto connection = std::make_unique<Connection>();
    connection->display.reset(XOpenDisplay(nullptr));
    Display* display = connection->display.get();
    if (display == nullptr) {
        return nullptr;
    }
    const int screen = DefaultScreen(display);
    // Tests running at once share one server and their windows overlap; with a backing store each window
    // keeps its own content and reads back what was drawn to it.
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.backing_store = Always;
    connection->window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWBackPixel | CWBackingStore, &attributes);
    XSelectInput(display, connection->window, ExposureMask);
    XMapWindow(display, connection->window);
    // Once exposed, the background is painted and cannot overwrite what is drawn later.
    XEvent event;
    XWindowEvent(display, connection->window, ExposureMask, &event);
    return std::make_unique<ApplicationWindow>(std::move(connection));
}

ApplicationWindow::ApplicationWindow(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

ApplicationWindow::~ApplicationWindow() {
    destroy();
}

unsigned long ApplicationWindow::id() const {
    return connection_->window;
}

std::uint32_t ApplicationWindow::pixel(int x, int y) const {
    Display* display = connection_->display.get();
    XSync(display, False);
    std::unique_ptr<XImage, DestroyImage> image(
        XGetImage(display, connection_->window, x, y, 1, 1, AllPlanes, ZPixmap));
    if (!image) {
        return 0xFFFFFFFF;
    }
    const unsigned long value = XGetPixel(image.get(), 0, 0);
    return channel(value, image->red_mask) << 16 | channel(value, image->green_mask) << 8 |
           channel(value, image->blue_mask);
}

void ApplicationWindow::destroy() {
    if (connection_->window != 0) {
        XDestroyWindow(connection_->display.get(), connection_->window);
        XSync(connection_->display.get(), False);
        connection_->window = 0;
    }
}

} // namespace KavoPlatform

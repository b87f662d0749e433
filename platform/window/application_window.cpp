#include "window/application_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace KavoPlatform {

namespace {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct DestroyImage {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

struct FreeX {
    void operator()(void* memory) const { XFree(memory); }
};

constexpr long inputEvents = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | EnterWindowMask |
    LeaveWindowMask | PointerMotionMask | PointerMotionHintMask | Button1MotionMask | Button2MotionMask |
    Button3MotionMask | Button4MotionMask | Button5MotionMask | ButtonMotionMask | KeymapStateMask | FocusChangeMask;

// The 8-bit value of one channel of a pixel, given the channel's mask.
std::uint32_t channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1UL) == 0)
        ++shift;
    const unsigned long maximum = mask >> shift;
    return static_cast<std::uint32_t>((((pixel & mask) >> shift) * 255UL + maximum / 2) / maximum);
}

} // namespace

struct ApplicationWindow::Connection {
    std::unique_ptr<Display, CloseDisplay> display;
    Window window = 0;
};

std::unique_ptr<ApplicationWindow> ApplicationWindow::create(int width, int height)
{
    auto connection = std::make_unique<Connection>();
    connection->display.reset(XOpenDisplay(nullptr));
    Display* display = connection->display.get();
    if (display == nullptr)
        return nullptr;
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

ApplicationWindow::~ApplicationWindow() { destroy(); }

unsigned long ApplicationWindow::id() const { return connection_->window; }

std::uint32_t ApplicationWindow::pixel(int x, int y) const
{
    const std::vector<std::uint32_t> one = pixels(x, y, 1, 1);
    return one.empty() ? 0xFFFFFFFF : one.front();
}

std::vector<std::uint32_t> ApplicationWindow::pixels(int x, int y, int width, int height) const
{
    Display* display = connection_->display.get();
    XSync(display, False);
    std::unique_ptr<XImage, DestroyImage> image(XGetImage(display, connection_->window, x, y,
                                                          static_cast<unsigned>(width), static_cast<unsigned>(height),
                                                          AllPlanes, ZPixmap));
    if (!image)
        return {};
    std::vector<std::uint32_t> colours;
    colours.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long value = XGetPixel(image.get(), column, row);
            colours.push_back(channel(value, image->red_mask) << 16 | channel(value, image->green_mask) << 8 |
                              channel(value, image->blue_mask));
        }
    }
    return colours;
}

std::optional<ChildWindowFacts> ApplicationWindow::child(unsigned long window) const
{
    Display* display = connection_->display.get();
    XSync(display, False);
    // Only a window found among the children is asked about, so no request can name a missing window.
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (connection_->window == 0 || !XQueryTree(display, connection_->window, &root, &parent, &children, &count))
        return std::nullopt;
    std::unique_ptr<Window, FreeX> freeChildren(children);
    if (std::find(children, children + count, window) == children + count)
        return std::nullopt;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return std::nullopt;
    ChildWindowFacts facts;
    facts.x = attributes.x;
    facts.y = attributes.y;
    facts.width = attributes.width;
    facts.height = attributes.height;
    facts.viewable = attributes.map_state == IsViewable;
    facts.selectsInput = (attributes.all_event_masks & inputEvents) != 0;
    facts.stopsInput = (attributes.do_not_propagate_mask & inputEvents) != 0;
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
        std::unique_ptr<char, FreeX> freeName(name);
        facts.name = name;
    }
    return facts;
}

void ApplicationWindow::resize(int width, int height)
{
    XResizeWindow(connection_->display.get(), connection_->window, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    XSync(connection_->display.get(), False);
}

void ApplicationWindow::destroy()
{
    if (connection_->window != 0) {
        XDestroyWindow(connection_->display.get(), connection_->window);
        XSync(connection_->display.get(), False);
        connection_->window = 0;
    }
}

} // namespace KavoPlatform

// An application's own X11 window, for tests and samples: made on a connection of its own, mapped and
// exposed, and read back from the server. Needs no X11 header.
#pragma once

#include <cstdint>
#include <memory>

namespace KavoPlatform {

class ApplicationWindow {
public:
    // A mapped window of the default visual with a black background; null when no X server answers.
    static std::unique_ptr<ApplicationWindow> create(int width, int height);
    ~ApplicationWindow();
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;

    // The X11 window id, to pass as a window handle.
    unsigned long id() const;

    // The colour of one pixel as 0xRRGGBB, read from the server after all earlier requests.
    std::uint32_t pixel(int x, int y) const;

    // Destroys the X11 window now and waits until the server has done it.
    void destroy();

    // Made by create() only: the connection's type is private to it.
    struct Connection;
    explicit ApplicationWindow(std::unique_ptr<Connection> connection);

private:
    std::unique_ptr<Connection> connection_;
};

} // namespace KavoPlatform

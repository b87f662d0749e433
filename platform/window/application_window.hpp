// An application's own X11 window, for tests and samples: made on a connection of its own, mapped and
// exposed, and read back from the server. Needs no X11 header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KavoPlatform {

// What the X server says about a child window.
struct ChildWindowFacts {
    int x = 0; // in the parent's area
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;     // mapped, and every ancestor too
    bool selectsInput = false; // some client selects keyboard or pointer events on it
    bool stopsInput = false;   // it keeps some input from propagating to its parent
    std::string name;
};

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
    // The same for a rectangle, row after row; empty when the server gives no image of it.
    std::vector<std::uint32_t> pixels(int x, int y, int width, int height) const;

    // A child of this window as the server has it after all earlier requests; none when the window has no
    // such child (never an X11 error).
    std::optional<ChildWindowFacts> child(unsigned long window) const;

    // Gives the window a new size and waits until the server has it.
    void resize(int width, int height);

    // Destroys the X11 window now and waits until the server has done it.
    void destroy();

    // Made by create() only: the connection's type is private to it.
    struct Connection;
    explicit ApplicationWindow(std::unique_ptr<Connection> connection);

private:
    std::unique_ptr<Connection> connection_;
};

} // namespace KavoPlatform

// The overlay window, on the X server the tests run under.
#include "overlay_window.hpp"
#include "window/application_window.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

using KavoCommon::OverlaySwapChainWin32Window;
using KavoCommon::OverlaySwapChainWindow;

namespace {

KavoPlatform::WindowHandle handleOf(void* window) {
    return static_cast<KavoPlatform::WindowHandle>(reinterpret_cast<std::uintptr_t>(window));
}

// True when the window has an exposure that its procedure has not validated.
bool needsPaint(const OverlaySwapChainWindow& overlay) {
    KavoPlatform::Message message;
    return KavoPlatform::PeekMessageW(&message, handleOf(overlay.getWindowHandle()), 0, 0, KavoPlatform::PM_NOREMOVE);
}

class OverlayWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        ASSERT_TRUE(display != nullptr && display[0] != '\0') << "the overlay tests need an X server (xvfb-run -a)";
        parent_ = KavoPlatform::ApplicationWindow::create(200, 150);
        ASSERT_NE(parent_, nullptr);
        settings_.window = reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent_->id()));
        settings_.width = 64;
        settings_.height = 48;
        settings_.flags = 1;
        settings_.x = 20;
        settings_.y = 30;
    }

    // The overlay's window as the server has it; fails the test when the parent has no such child.
    KavoPlatform::ChildWindowFacts facts(const OverlaySwapChainWindow& overlay) const {
        const auto found = parent_->child(handleOf(overlay.getWindowHandle()));
        if (!found) {
            ADD_FAILURE() << "the overlay's window is no child of the parent";
            return {};
        }
        return *found;
    }

    std::unique_ptr<KavoPlatform::ApplicationWindow> parent_;
    kavo_swap_chain_settings settings_{};
};

TEST_F(OverlayWindow, WindowSystemNameChoosesTheImplementation) {
    struct Case {
        const char* name;
        bool made;
    };
    const Case cases[] = {{nullptr, true}, {"", true},         {"win32", true},  {"xlib", false},
                          {"xcb", false},  {"display", false}, {"Win32", false}, {"wayland", false}};
    for (const Case& c : cases) {
        settings_.window_system_name = c.name;
        const std::shared_ptr<OverlaySwapChainWindow> overlay = OverlaySwapChainWindow::create(settings_);
        const char* shown = c.name != nullptr ? c.name : "(null)";
        EXPECT_EQ(overlay != nullptr, c.made) << shown;
        if (overlay != nullptr) {
            EXPECT_NE(dynamic_cast<OverlaySwapChainWin32Window*>(overlay.get()), nullptr) << shown;
        }
    }
}

TEST_F(OverlayWindow, IsAVisibleChildAtTheRectangleThatLeavesInputToTheParent) {
    const std::shared_ptr<OverlaySwapChainWindow> overlay = OverlaySwapChainWindow::create(settings_);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->getDisplayHandle(), nullptr);
    EXPECT_EQ(overlay->getParentWindowHandle(), settings_.window);
    EXPECT_NE(overlay->getWindowHandle(), settings_.window);
    const KavoPlatform::ChildWindowFacts child = facts(*overlay);
    EXPECT_EQ(child.x, 20);
    EXPECT_EQ(child.y, 30);
    EXPECT_EQ(child.width, 64);
    EXPECT_EQ(child.height, 48);
    EXPECT_TRUE(child.viewable);
    EXPECT_FALSE(child.selectsInput);
    EXPECT_FALSE(child.stopsInput);
    EXPECT_EQ(child.name, "KAVOOverlay");
    EXPECT_EQ((std::array{overlay->x(), overlay->y(), overlay->width(), overlay->height()}),
              (std::array{20, 30, 64, 48}));
    EXPECT_TRUE(KavoPlatform::EnableWindow(handleOf(overlay->getWindowHandle()), false)) << "it is disabled";
    EXPECT_FALSE(needsPaint(*overlay)) << "its procedure has validated the exposure of its mapping";
}

TEST_F(OverlayWindow, EachSetterChangesAndStoresOnlyItsOwnPart) {
    const std::shared_ptr<OverlaySwapChainWindow> overlay = OverlaySwapChainWindow::create(settings_);
    ASSERT_NE(overlay, nullptr);
    const auto rectangle = [](int x, int y, int width, int height) { return std::array{x, y, width, height}; };
    const auto onServer = [&] {
        const KavoPlatform::ChildWindowFacts child = facts(*overlay);
        return rectangle(child.x, child.y, child.width, child.height);
    };
    const auto stored = [&] { return rectangle(overlay->x(), overlay->y(), overlay->width(), overlay->height()); };

    EXPECT_EQ(overlay->setPosition(5, 7), KAVO_SUCCESS);
    EXPECT_EQ(onServer(), rectangle(5, 7, 64, 48)) << "moving keeps the size";
    EXPECT_EQ(stored(), rectangle(5, 7, 64, 48)) << "the position is stored";

    EXPECT_EQ(overlay->setSize(100, 80), KAVO_SUCCESS);
    EXPECT_EQ(onServer(), rectangle(5, 7, 100, 80)) << "resizing keeps the position";
    EXPECT_EQ(stored(), rectangle(5, 7, 100, 80));
    EXPECT_FALSE(needsPaint(*overlay)) << "the exposure of growing was validated";

    EXPECT_EQ(overlay->setPositionAndSize(40, 50, 30, 20), KAVO_SUCCESS);
    EXPECT_EQ(onServer(), rectangle(40, 50, 30, 20));
    EXPECT_EQ(stored(), rectangle(40, 50, 30, 20));
}

TEST_F(OverlayWindow, TwoOverlaysShareOneClassRegistration) {
    const std::shared_ptr<OverlaySwapChainWindow> first = OverlaySwapChainWindow::create(settings_);
    settings_.x = 100;
    const std::shared_ptr<OverlaySwapChainWindow> second = OverlaySwapChainWindow::create(settings_);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr) << "the second overlay does not fail on the class the first registered";
    EXPECT_NE(first->getWindowHandle(), second->getWindowHandle());
    KavoPlatform::WindowClassEx windowClass;
    windowClass.className = L"KAVOSwapChainOverlayWindowClass";
    EXPECT_EQ(KavoPlatform::RegisterClassExW(&windowClass), 0);
    EXPECT_EQ(KavoPlatform::GetLastError(), KavoPlatform::ERROR_CLASS_ALREADY_EXISTS);
}

TEST_F(OverlayWindow, AClassRegisteredBeforeIsAccepted) {
    // Run alone (as ctest runs every test), this registers the class before any overlay does.
    KavoPlatform::WindowClassEx windowClass;
    windowClass.procedure = KavoPlatform::DefWindowProcW;
    windowClass.className = L"KAVOSwapChainOverlayWindowClass";
    KavoPlatform::RegisterClassExW(&windowClass);
    EXPECT_NE(OverlaySwapChainWindow::create(settings_), nullptr);
}

TEST_F(OverlayWindow, BadParentWindowsGiveNoneAndTheProcessGoesOn) {
    auto destroyed = KavoPlatform::ApplicationWindow::create(8, 8);
    ASSERT_NE(destroyed, nullptr);
    const unsigned long destroyedWindow = destroyed->id();
    destroyed->destroy();
    const std::uintptr_t windows[] = {0, 0x1FFFFFF0, destroyedWindow, std::uintptr_t{1} << 40};
    for (std::uintptr_t window : windows) {
        settings_.window = reinterpret_cast<void*>(window);
        EXPECT_EQ(OverlaySwapChainWindow::create(settings_), nullptr) << std::hex << window;
    }
    settings_.window = reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent_->id()));
    EXPECT_NE(OverlaySwapChainWindow::create(settings_), nullptr);
}

TEST_F(OverlayWindow, WindowGoesWithTheLastOwner) {
    std::shared_ptr<OverlaySwapChainWindow> first = OverlaySwapChainWindow::create(settings_);
    ASSERT_NE(first, nullptr);
    const KavoPlatform::WindowHandle window = handleOf(first->getWindowHandle());
    std::shared_ptr<OverlaySwapChainWindow> second = first;
    first.reset();
    EXPECT_TRUE(parent_->child(window).has_value()) << "a swap chain that took it over still has it";
    second.reset();
    EXPECT_FALSE(parent_->child(window).has_value());
}

TEST_F(OverlayWindow, OutlivingItsParentIsHarmless) {
    std::shared_ptr<OverlaySwapChainWindow> overlay = OverlaySwapChainWindow::create(settings_);
    ASSERT_NE(overlay, nullptr);
    parent_->destroy();
    EXPECT_EQ(overlay->setPositionAndSize(1, 2, 3, 4), KAVO_SUCCESS);
    EXPECT_EQ(overlay->x(), 1);
    overlay.reset();
}

} // namespace

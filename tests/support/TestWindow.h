#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include <xcb/xcb.h>

namespace testsupport {

/// A plain window of one colour, made by the test process over its own X connection
/// and placed exactly (override-redirect: no window manager moves it). Mapped and
/// viewable when the constructor returns; destroyed with the object.
class TestWindow {
public:
    /// `color` is 0xRRGGBB. With `pid`, the window carries _NET_WM_PID = pid. With
    /// `parent`, it is made inside that window (as a window manager's frame holds a
    /// client's window), at x, y relative to it; else a child of the root.
    TestWindow(const std::string& display, int x, int y, int width, int height,
               std::uint32_t color, std::optional<pid_t> pid = std::nullopt,
               xcb_window_t parent = XCB_WINDOW_NONE);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    xcb_window_t id() const { return window_; }

    /// Gives this window the keyboard focus and waits until the server did so.
    void focus();

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
};

}  // namespace testsupport

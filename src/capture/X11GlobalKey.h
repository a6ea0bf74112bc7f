#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace reelwright {

class XcbConnection;

/// A key combination taken for this program on the whole X display, whichever window has
/// the keyboard focus: a passive grab on the root window for each key code that types the
/// key, with and without Caps Lock and Num Lock. The grab lasts as long as the object.
///
/// Threads: made and destroyed on one thread; `pressed` runs on a thread of the object's own
/// and must not destroy the object.
class X11GlobalKey {
public:
    struct Options {
        std::string display;              ///< empty: $DISPLAY
        std::uint32_t keysym = 0x0072;    ///< XK_r
        std::uint16_t modifiers = 0x0005; ///< ControlMask | ShiftMask
    };

    /// Grabs the combination and listens for it. Throws `RecorderError::noDisplay` without a
    /// server, std::runtime_error when no key types `keysym` or another client holds the
    /// combination already.
    X11GlobalKey(Options options, std::function<void()> pressed);
    /// Stops listening; the grab ends with the connection.
    ~X11GlobalKey();
    X11GlobalKey(const X11GlobalKey&) = delete;
    X11GlobalKey& operator=(const X11GlobalKey&) = delete;

private:
    void listen(std::stop_token stop);

    std::unique_ptr<XcbConnection> connection_;
    std::function<void()> pressed_;
    int wake_ = -1;  // an eventfd that ends the listener's wait
    std::jthread listener_;
};

}  // namespace reelwright

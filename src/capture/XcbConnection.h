#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <xcb/xcb.h>

namespace reelwright {

/// Frees an XCB reply (or error) with the library's `free`.
struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};

/// Owns one XCB reply; empty when the request failed.
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

/// One connection to an X server and its first screen.
///
/// Not copyable. XCB itself is thread-safe, but the capture code gives each thread
/// that waits on the socket its own connection so that one thread's reply reading
/// never delays another's events.
class XcbConnection {
public:
    /// Connects to `display` (empty: the DISPLAY environment variable).
    /// Throws `RecorderError::noDisplay` when there is no server to talk to.
    explicit XcbConnection(const std::string& display = {});
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }

    /// True once the connection has broken (server gone, protocol error).
    bool broken() const { return xcb_connection_has_error(connection_) != 0; }

    /// The atom of a name, created if needed; XCB_ATOM_NONE on failure.
    xcb_atom_t atom(std::string_view name) const;

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

}  // namespace reelwright

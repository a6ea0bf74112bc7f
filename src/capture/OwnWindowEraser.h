#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <xcb/xcb.h>

#include "capture/MonitorLayout.h"
#include "capture/OwnWindows.h"

namespace reelwright {

class XcbConnection;

/// Keeps this program's own windows out of captured frames: where one of them
/// covers the captured area, the frame gets what lies beneath it instead, built
/// from the other top-level windows' contents (COMPOSITE keeps an off-screen copy
/// of every top-level while this object lives) over the desktop background.
///
/// The user still sees our windows on screen; only the recording leaves them out.
/// Owned by the capture thread: not thread-safe. The connection must outlive it.
class OwnWindowEraser {
public:
    /// Starts redirecting the root's children when COMPOSITE is present and there
    /// are windows to leave out (else at the first `setOwnWindows` that names some).
    OwnWindowEraser(XcbConnection& connection, PixelRect area, OwnWindows own);
    ~OwnWindowEraser();
    OwnWindowEraser(const OwnWindowEraser&) = delete;
    OwnWindowEraser& operator=(const OwnWindowEraser&) = delete;

    /// False when the server has no COMPOSITE: our windows then stay in frames.
    bool available() const { return composite_; }

    /// Replaces the set of own windows (takes effect at the next `erase`).
    void setOwnWindows(OwnWindows own);

    /// The window stack changed (a window was mapped, moved, restacked...).
    void stackChanged() { stale_ = true; }

    /// True when one of our windows currently covers part of the area.
    bool needed();

    /// Paints over our windows in a frame of `area` (BGRX rows of `stride` bytes).
    void erase(std::uint8_t* frame, std::ptrdiff_t stride);

private:
    struct TopLevel {
        xcb_window_t window = XCB_WINDOW_NONE;
        PixelRect rect;  // outer rectangle, border included, root coordinates
        std::uint8_t depth = 0;
        bool own = false;
    };
    void refresh();
    void redirect();
    void paintBackground(const PixelRect& r, std::uint8_t* frame, std::ptrdiff_t stride);
    void paintWindow(const TopLevel& w, const PixelRect& r, std::uint8_t* frame,
                     std::ptrdiff_t stride);

    XcbConnection& connection_;
    PixelRect area_;
    OwnWindows own_;
    bool composite_ = false;
    bool redirected_ = false;
    bool stale_ = true;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
    xcb_atom_t rootPixmapAtom_ = XCB_ATOM_NONE;
    std::vector<TopLevel> stack_;  // viewable top-levels, bottom to top
};

}  // namespace reelwright

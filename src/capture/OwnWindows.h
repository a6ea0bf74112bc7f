#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace reelwright {

/// Which windows of the X screen belong to this program: the windows named
/// explicitly, and those whose _NET_WM_PID is our process id.
///
/// Window managers put a client's window inside a frame that is the root's child,
/// so a top-level (a child of the root) counts as ours when it or one of its
/// direct children is. A plain value; copied freely.
struct OwnWindows {
    std::vector<std::uint32_t> windows;  ///< window ids of ours, any nesting level up to a frame
    std::optional<pid_t> process;        ///< our process id (matched against _NET_WM_PID)

    bool empty() const { return windows.empty() && !process; }

    /// For each of the given children of the root, whether it is ours. Sends its
    /// requests in one batch; windows that vanished meanwhile count as not ours.
    std::vector<bool> classify(xcb_connection_t* connection, xcb_atom_t pidAtom,
                               const std::vector<xcb_window_t>& topLevels) const;

    /// The child of the root that holds `window` (itself when it is one);
    /// XCB_WINDOW_NONE when it can't be found.
    static xcb_window_t topLevelOf(xcb_connection_t* connection, xcb_window_t root,
                                   xcb_window_t window);
};

}  // namespace reelwright

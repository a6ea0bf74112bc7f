#pragma once

#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace reelwright {

class XcbConnection;

/// A rectangle of the X root window: pixels, origin at the root's top-left, y down.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    /// Half-open containment: the right and bottom edges belong to the neighbour.
    bool contains(double px, double py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

/// A point in global screen points: origin at the bottom-left of the primary
/// monitor, y up. On X11 one point is one pixel.
struct GlobalPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const GlobalPoint&, const GlobalPoint&) = default;
};

/// A rectangle in global screen points; (x, y) is its bottom-left corner.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

/// One monitor of the layout.
struct Monitor {
    PixelRect bounds;
    bool primary = false;
    std::string name;
};

/// The monitors of an X screen in the server's order, and the one place where X
/// root coordinates become global screen points.
///
/// The primary monitor is the one the server flags as primary, else the first.
/// A plain value; copied freely.
class MonitorLayout {
public:
    /// An empty list has no monitor at all (`monitorAt` then finds nothing).
    explicit MonitorLayout(std::vector<Monitor> monitors = {});

    /// The RandR monitors of the connection's screen. Without RandR monitor support
    /// (an old server, or the extension missing) the whole root counts as one
    /// primary monitor.
    static MonitorLayout query(const XcbConnection& connection);

    const std::vector<Monitor>& monitors() const { return monitors_; }

    /// The first monitor holding the root point, else the primary, else nothing.
    const Monitor* monitorAt(double rootX, double rootY) const;

    /// The primary monitor; nothing when the list is empty.
    const Monitor* primary() const;

    /// Root pixel coordinates as global screen points.
    GlobalPoint toGlobal(double rootX, double rootY) const;

    /// A root rectangle as a rectangle in global screen points.
    ScreenRect toGlobal(const PixelRect& rect) const;

private:
    std::vector<Monitor> monitors_;
};

}  // namespace reelwright

/*
 * Reads the monitor rectangles from the X server and turns root pixels, y down, into global
 * points, y up, measured from the bottom-left of the primary monitor. The query gives one monitor
 * spanning the whole root when RandR can't answer. Both conversions depend on which monitor counts
 * as primary, so changing that choice shifts their results.
 */
#include "capture/MonitorLayout.h"

#include <xcb/randr.h>

#include "capture/XcbConnection.h"

namespace reelwright {

MonitorLayout::MonitorLayout(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {}

namespace {

std::string atomName(xcb_connection_t* c, xcb_atom_t atom) {
    XcbReply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    // A failed lookup costs the monitor its name, not its place in the list.
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

}  // namespace

MonitorLayout MonitorLayout::query(const XcbConnection& connection) {
    xcb_connection_t* c = connection.get();
    const xcb_screen_t* screen = connection.screen();
    const Monitor wholeScreen{{0, 0, screen->width_in_pixels, screen->height_in_pixels}, true, "screen"};

    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present) return MonitorLayout({wholeScreen});
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 6), nullptr));
    // Monitors arrived with RandR 1.5.
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5)) {
        return MonitorLayout({wholeScreen});
    }
    XcbReply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection.root(), 1), nullptr));
    if (!reply) return MonitorLayout({wholeScreen});

    std::vector<Monitor> monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        // An empty monitor contains no point, yet could still be picked as primary and shift the
        // origin.
        if (m->width == 0 || m->height == 0) continue;
        monitors.push_back({{m->x, m->y, m->width, m->height}, m->primary != 0, atomName(c, m->name)});
    }
    return MonitorLayout(std::move(monitors));
}

const Monitor* MonitorLayout::primary() const {
    for (const Monitor& m : monitors_)
        if (m.primary) return &m;
    return monitors_.empty() ? nullptr : &monitors_.front();
}

const Monitor* MonitorLayout::monitorAt(double rootX, double rootY) const {
    for (const Monitor& m : monitors_)
        if (m.bounds.contains(rootX, rootY)) return &m;
    return primary();
}

GlobalPoint MonitorLayout::toGlobal(double rootX, double rootY) const {
    const Monitor* p = primary();
    // Without a monitor the origin is the root's top-left corner, with y still flipped.
    if (!p) return {rootX, -rootY};
    // A primary at x 1920, y 0 and 1080 high turns root (2000, 100) into (80, 980).
    return {rootX - p->bounds.x, double(p->bounds.y + p->bounds.height) - rootY};
}

ScreenRect MonitorLayout::toGlobal(const PixelRect& rect) const {
    // The rectangle's bottom-left corner is its root bottom edge.
    const GlobalPoint bottomLeft = toGlobal(rect.x, double(rect.y) + rect.height);
    // With a primary at (0, 0) and 1080 high, y 100 and height 200 give a bottom edge at 1080 -
    // 300 = 780.
    return {bottomLeft.x, bottomLeft.y, double(rect.width), double(rect.height)};
}

}  // namespace reelwright

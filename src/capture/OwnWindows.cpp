/*
 * Decides which top-level windows belong to the program, by window id or by the process id set on
 * the window, checking the top-level first and, where that doesn't settle it, its direct children.
 * Requests go out in batches before their replies are read, so the order of the loops matters for
 * speed. A separate walk up the parent links finds the top-level holding a given window.
 */
#include "capture/OwnWindows.h"

#include <algorithm>

#include "capture/XcbConnection.h"

namespace reelwright {

namespace {

std::optional<std::uint32_t> cardinalOf(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    // A missing property comes back with another type, and reading the value as a number needs the
    // 32-bit format and at least 4 bytes.
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

}  // namespace

std::vector<bool> OwnWindows::classify(xcb_connection_t* c, xcb_atom_t pidAtom,
                                       const std::vector<xcb_window_t>& topLevels) const {
    std::vector<bool> own(topLevels.size(), false);
    if (empty()) return own;
    auto named = [&](xcb_window_t w) {
        return std::find(windows.begin(), windows.end(), w) != windows.end();
    };
    auto pidCookie = [&](xcb_window_t w) {
        return xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1);
    };
    auto ours = [&](xcb_get_property_cookie_t cookie) {
        // The reply is taken before `process` is looked at, so the cookie is used up either way.
        const auto pid = cardinalOf(c, cookie);
        return process && pid && static_cast<pid_t>(*pid) == *process;
    };

    // Two batches (top-levels, then their children) keep this at two round trips.
    std::vector<xcb_get_property_cookie_t> pids;
    std::vector<xcb_query_tree_cookie_t> trees;
    for (xcb_window_t w : topLevels) {
        pids.push_back(pidCookie(w));
        trees.push_back(xcb_query_tree(c, w));
    }
    struct Pending {
        std::size_t index;
        xcb_get_property_cookie_t cookie;
    };
    std::vector<Pending> childPids;
    for (std::size_t i = 0; i < topLevels.size(); ++i) {
        const bool pidIsOurs = ours(pids[i]);  // always take the reply, or XCB keeps it
        own[i] = named(topLevels[i]) || pidIsOurs;
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, trees[i], nullptr));
        if (own[i] || !tree) continue;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int k = 0; k < count; ++k) {
            // Requests already queued for earlier children stay in `childPids`, so their replies
            // are still read below.
            if (named(children[k])) own[i] = true;
            else if (process) childPids.push_back({i, pidCookie(children[k])});
        }
    }
    // Sets true only, so a child that doesn't match can't undo an earlier match.
    for (const Pending& p : childPids)
        if (ours(p.cookie)) own[p.index] = true;
    return own;
}

xcb_window_t OwnWindows::topLevelOf(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
    // Window trees are shallow; the bound only guards against a tree changing under us.
    for (int depth = 0; depth < 64 && window != XCB_WINDOW_NONE; ++depth) {
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree) return XCB_WINDOW_NONE;
        // A client inside a frame goes one step up, and the frame, whose parent is the root, is
        // returned.
        if (tree->parent == root) return window;
        if (tree->parent == XCB_WINDOW_NONE) return window == root ? xcb_window_t(XCB_WINDOW_NONE) : window;
        window = tree->parent;
    }
    return XCB_WINDOW_NONE;
}

}  // namespace reelwright

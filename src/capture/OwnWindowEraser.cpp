#include "capture/OwnWindowEraser.h"

#include <algorithm>
#include <cstring>

#include <xcb/composite.h>

#include "capture/XcbConnection.h"

namespace reelwright {

namespace {

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.width, b.x + b.width);
    const int y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

bool isEmpty(const PixelRect& r) { return r.width <= 0 || r.height <= 0; }

/// Copies a `source` image of rectangle `r` (root coordinates, 4 bytes a pixel,
/// tightly packed) into the frame of `area`.
void blit(const std::uint8_t* source, const PixelRect& r, const PixelRect& area,
          std::uint8_t* frame, std::ptrdiff_t stride) {
    for (int row = 0; row < r.height; ++row) {
        std::uint8_t* out = frame + (r.y - area.y + row) * stride + std::ptrdiff_t(r.x - area.x) * 4;
        std::memcpy(out, source + std::ptrdiff_t(row) * r.width * 4, std::size_t(r.width) * 4);
    }
}

/// Fetches `r` of a drawable whose origin lies at `origin` in root coordinates.
XcbReply<xcb_get_image_reply_t> fetch(xcb_connection_t* c, xcb_drawable_t drawable,
                                      int originX, int originY, const PixelRect& r) {
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, std::int16_t(r.x - originX),
                      std::int16_t(r.y - originY), std::uint16_t(r.width),
                      std::uint16_t(r.height), ~0u),
        &error));
    std::free(error);
    if (reply && std::size_t(xcb_get_image_data_length(reply.get())) <
                     std::size_t(r.width) * r.height * 4) {
        reply.reset();
    }
    return reply;
}

}  // namespace

OwnWindowEraser::OwnWindowEraser(XcbConnection& connection, PixelRect area, OwnWindows own)
    : connection_(connection), area_(area), own_(std::move(own)) {
    xcb_connection_t* c = connection_.get();
    pidAtom_ = connection_.atom("_NET_WM_PID");
    rootPixmapAtom_ = connection_.atom("_XROOTPMAP_ID");
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_composite_id);
    if (!ext || !ext->present) return;
    XcbReply<xcb_composite_query_version_reply_t> version(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    // Naming a window's pixmap needs COMPOSITE 0.2.
    if (!version || (version->major_version == 0 && version->minor_version < 2)) return;
    composite_ = true;
    if (!own_.empty()) redirect();
}

void OwnWindowEraser::redirect() {
    if (redirected_ || !composite_) return;
    xcb_connection_t* c = connection_.get();
    // Automatic redirection keeps the screen as it was (the server still draws every
    // window) and gives each top-level an off-screen copy that we can read even
    // where our own window covers it. Several clients may ask for it at once.
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_composite_redirect_subwindows_checked(c, connection_.root(),
                                                     XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    redirected_ = !error;
    composite_ = redirected_;
}

OwnWindowEraser::~OwnWindowEraser() {
    if (!redirected_ || connection_.broken()) return;
    xcb_composite_unredirect_subwindows(connection_.get(), connection_.root(),
                                        XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(connection_.get());
}

void OwnWindowEraser::setOwnWindows(OwnWindows own) {
    own_ = std::move(own);
    stale_ = true;
}

void OwnWindowEraser::refresh() {
    stale_ = false;
    stack_.clear();
    if (own_.empty()) return;
    redirect();  // only once there is something to leave out
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, connection_.root()), nullptr));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());

    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    for (int i = 0; i < count; ++i) {
        attributes.push_back(xcb_get_window_attributes(c, children[i]));
        geometries.push_back(xcb_get_geometry(c, children[i]));
    }
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, attributes[i], nullptr));
        XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometries[i], nullptr));
        if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE ||
            a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
            continue;
        }
        const int border = g->border_width;
        TopLevel t;
        t.window = children[i];
        t.rect = {g->x, g->y, g->width + 2 * border, g->height + 2 * border};
        t.depth = g->depth;
        stack_.push_back(t);
        windows.push_back(children[i]);
    }
    const std::vector<bool> own = own_.classify(c, pidAtom_, windows);
    for (std::size_t i = 0; i < stack_.size(); ++i) stack_[i].own = own[i];
}

bool OwnWindowEraser::needed() {
    if (stale_) refresh();
    return std::any_of(stack_.begin(), stack_.end(), [&](const TopLevel& t) {
        return t.own && !isEmpty(intersect(t.rect, area_));
    });
}

void OwnWindowEraser::erase(std::uint8_t* frame, std::ptrdiff_t stride) {
    if (!composite_ || !needed()) return;
    for (const TopLevel& mine : stack_) {
        if (!mine.own) continue;
        const PixelRect r = intersect(mine.rect, area_);
        if (isEmpty(r)) continue;
        paintBackground(r, frame, stride);
        // Everything else that overlaps, bottom to top, as the screen would show it
        // without us (windows above ours included, since we repaint the whole area).
        for (const TopLevel& other : stack_) {
            if (other.own) continue;
            const PixelRect part = intersect(other.rect, r);
            if (!isEmpty(part)) paintWindow(other, part, frame, stride);
        }
    }
}

void OwnWindowEraser::paintBackground(const PixelRect& r, std::uint8_t* frame,
                                      std::ptrdiff_t stride) {
    xcb_connection_t* c = connection_.get();
    // Desktop programs publish the wallpaper's pixmap on the root.
    if (rootPixmapAtom_ != XCB_ATOM_NONE) {
        XcbReply<xcb_get_property_reply_t> p(xcb_get_property_reply(
            c, xcb_get_property(c, 0, connection_.root(), rootPixmapAtom_, XCB_ATOM_PIXMAP, 0, 1),
            nullptr));
        if (p && p->format == 32 && xcb_get_property_value_length(p.get()) >= 4) {
            const auto pixmap = *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(p.get()));
            if (auto image = fetch(c, pixmap, 0, 0, r)) {
                blit(xcb_get_image_data(image.get()), r, area_, frame, stride);
                return;
            }
        }
    }
    for (int row = 0; row < r.height; ++row)
        std::memset(frame + (r.y - area_.y + row) * stride + std::ptrdiff_t(r.x - area_.x) * 4, 0,
                    std::size_t(r.width) * 4);
}

void OwnWindowEraser::paintWindow(const TopLevel& w, const PixelRect& r, std::uint8_t* frame,
                                  std::ptrdiff_t stride) {
    if (w.depth != 24 && w.depth != 32) return;  // other depths don't come as 32-bit pixels
    xcb_connection_t* c = connection_.get();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_composite_name_window_pixmap(c, w.window, pixmap);
    // The named pixmap covers the window with its border, from the outer corner.
    auto image = fetch(c, pixmap, w.rect.x, w.rect.y, r);
    xcb_free_pixmap(c, pixmap);
    if (image) blit(xcb_get_image_data(image.get()), r, area_, frame, stride);
}

}  // namespace reelwright

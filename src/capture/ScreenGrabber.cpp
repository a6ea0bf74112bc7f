/*
 * Checks that the root window's pixels are stored as BGRX, sets up the frame buffers and copies a
 * rectangle of the root into one of them on request. The constructor tries shared memory segments
 * first and falls back to heap memory when the full number can't be had. That choice, kept in
 * shared_, decides which request a grab sends. Both kinds of grab wait for the server's reply, so
 * the pixels are in place once grab returns true.
 */
#include "capture/ScreenGrabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include <xcb/shm.h>

#include "capture/XcbConnection.h"

namespace reelwright {

namespace {

/// The root visual must store a pixel as 32 bits with 8-bit red, green and blue in
/// the order the encoder's BGRA input expects (little-endian 0x00RRGGBB).
void requireBgrx(const XcbConnection& connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    const xcb_screen_t* screen = connection.screen();
    int bitsPerPixel = 0;
    // The depth doesn't tell how a pixel is stored: depth 24 may take 24 or 32 bits, so the size
    // is looked up in the server's format list.
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == screen->root_depth) bitsPerPixel = it.data->bits_per_pixel;
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual) visual = v.data;
    const bool ok = bitsPerPixel == 32 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
                    visual && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                    visual->blue_mask == 0xff;
    if (!ok) {
        throw std::runtime_error("The display's pixel format (depth " +
                                 std::to_string(screen->root_depth) +
                                 ") is not supported; a 24-bit true-colour display is needed.");
    }
}

}  // namespace

ScreenGrabber::ScreenGrabber(XcbConnection& connection, PixelRect area, int buffers,
                             bool allowSharedMemory)
    : connection_(connection), area_(area) {
    requireBgrx(connection);
    if (!(allowSharedMemory && attachShared(buffers))) {
        buffers_.clear();
        for (int i = 0; i < buffers; ++i) {
            Buffer b;
            b.heap = std::make_unique<std::uint8_t[]>(std::size_t(stride()) * area_.height);
            b.data = b.heap.get();
            buffers_.push_back(std::move(b));
        }
    }
}

ScreenGrabber::~ScreenGrabber() { releaseShared(); }

bool ScreenGrabber::attachShared(int buffers) {
    xcb_connection_t* c = connection_.get();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    if (!ext || !ext->present) return false;
    XcbReply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    if (!version) return false;

    const std::size_t bytes = std::size_t(stride()) * area_.height;
    for (int i = 0; i < buffers; ++i) {
        Buffer b;
        b.shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (b.shmId < 0) break;
        void* addr = shmat(b.shmId, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(b.shmId, IPC_RMID, nullptr);
            break;
        }
        b.data = static_cast<std::uint8_t*>(addr);
        b.segment = xcb_generate_id(c);
        // The checked request waits for the server's verdict, so the segment is marked for removal
        // only after the server has attached to it or refused.
        XcbReply<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_shm_attach_checked(c, b.segment, std::uint32_t(b.shmId), 0)));
        // Marked for removal at once: the kernel frees it when both sides detach,
        // even if this process dies.
        shmctl(b.shmId, IPC_RMID, nullptr);
        if (error) {  // a server on another machine can't share our memory
            shmdt(b.data);
            break;
        }
        buffers_.push_back(std::move(b));
    }
    // A partial set counts as failure: with three buffers asked for and the third refused, the two
    // already attached are released and the constructor starts over on the heap.
    shared_ = static_cast<int>(buffers_.size()) == buffers;
    if (!shared_) releaseShared();
    return shared_;
}

// Serves both the destructor and a failed set-up. Heap buffers keep shmId at -1 and are skipped.
// The detach requests are only queued, hence the flush. The list is cleared only when shared_ is
// false, so attachShared must set that flag before calling this.
void ScreenGrabber::releaseShared() {
    xcb_connection_t* c = connection_.get();
    for (Buffer& b : buffers_) {
        if (b.shmId < 0) continue;
        xcb_shm_detach(c, b.segment);
        shmdt(b.data);
        b.shmId = -1;
        b.data = nullptr;
    }
    xcb_flush(c);
    if (!shared_) buffers_.clear();
}

// `buffer` must lie in 0 to bufferCount() - 1; it is used as an index unchecked.
bool ScreenGrabber::grab(int buffer) {
    xcb_connection_t* c = connection_.get();
    Buffer& b = buffers_[buffer];
    const xcb_window_t root = connection_.root();
    if (shared_) {
        XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, root, std::int16_t(area_.x), std::int16_t(area_.y),
                              std::uint16_t(area_.width), std::uint16_t(area_.height), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, b.segment, 0),
            nullptr));
        // The server writes the pixels into the segment before it replies, so a reply is enough
        // and nothing is copied here.
        return reply != nullptr;
    }
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(area_.x),
                      std::int16_t(area_.y), std::uint16_t(area_.width),
                      std::uint16_t(area_.height), ~0u),
        nullptr));
    if (!reply) return false;
    const std::size_t bytes = std::size_t(stride()) * area_.height;
    // A reply shorter than the whole area would make the copy below read past its end.
    if (std::size_t(xcb_get_image_data_length(reply.get())) < bytes) return false;
    std::memcpy(b.data, xcb_get_image_data(reply.get()), bytes);
    return true;
}

}  // namespace reelwright

/*
 * Opens an X connection, settles on the screen that the display name selects, and closes the
 * connection on destruction; an atom lookup blocks for the server's reply over it.
 */
#include "capture/XcbConnection.h"

#include "capture/RecorderError.h"

namespace reelwright {

XcbConnection::XcbConnection(const std::string& display) {
    int screenNumber = 0;
    connection_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    // xcb_connect returns an object even on failure, and a constructor that throws never reaches
    // its destructor, so both failure paths disconnect by hand.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw RecorderError::noDisplay();
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection_);
        throw RecorderError::noDisplay();
    }
    screen_ = it.data;
}

XcbConnection::~XcbConnection() { xcb_disconnect(connection_); }

xcb_atom_t XcbConnection::atom(std::string_view name) const {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace reelwright

/*
 * Creates a coloured X window over a connection of its own and holds the caller until the server
 * has really shown it. Requests in XCB are only queued and answered asynchronously, so the
 * constructor and focus() finish with a request that needs a reply. The server handles one
 * connection's requests in order, so that reply proves the earlier ones were processed.
 */
#include "support/TestWindow.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace testsupport {

TestWindow::TestWindow(const std::string& display, int x, int y, int width, int height,
                       std::uint32_t color, std::optional<pid_t> pid, xcb_window_t parent) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns an object even on failure, and it must still be released. The destructor
    // doesn't run when a constructor throws, so that happens here.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("Cannot connect to " + display);
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    // The values must follow the order of the mask bits: background pixel first, then
    // override-redirect.
    const std::uint32_t values[] = {color, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_,
                      parent == XCB_WINDOW_NONE ? screen->root : parent, std::int16_t(x),
                      std::int16_t(y), std::uint16_t(width), std::uint16_t(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    if (pid) {
        const char* name = "_NET_WM_PID";
        // The 0 (only_if_exists) makes the server create the atom if no client has used it yet.
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::uint16_t(std::strlen(name)), name),
            nullptr);
        if (atom) {
            const std::uint32_t value = std::uint32_t(*pid);
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom->atom,
                                XCB_ATOM_CARDINAL, 32, 1, &value);
            std::free(atom);
        }
    }
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
    // Looks up to 500 times, 10 ms apart, so about five seconds. Viewable also requires every
    // ancestor to be mapped, which matters when `parent` is given.
    for (int i = 0; i < 500; ++i) {
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window_), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        if (viewable) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The server paints the background on mapping; a round trip makes sure it has.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

TestWindow::~TestWindow() {
    xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
}

void TestWindow::focus() {
    // If this window stops being viewable, the focus reverts to its parent.
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace testsupport

/*
 * Takes one key combination for the whole display and runs a callback each time it is pressed. The
 * constructor turns the keysym into key codes, asks for a grab per code and lock state, and starts
 * the listening thread only once all of them are granted. From then on that thread reads the
 * connection, and the destructor wakes it through the eventfd and joins it before anything it uses
 * goes away.
 */
#include "capture/X11GlobalKey.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb_keysyms.h>

#include <stdexcept>
#include <vector>

#include "capture/XcbConnection.h"

namespace reelwright {

namespace {

/// The key codes that type `keysym` in any of their levels.
std::vector<xcb_keycode_t> keycodesOf(xcb_connection_t* connection, std::uint32_t keysym) {
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(xcb_key_symbols_alloc(connection),
                                                                              &xcb_key_symbols_free);
    std::vector<xcb_keycode_t> found;
    if (!symbols) return found;
    XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols.get(), keysym));
    // The array ends with XCB_NO_SYMBOL, and the pointer is null when no key has the keysym; the
    // result is then empty.
    for (const xcb_keycode_t* c = codes.get(); c && *c != XCB_NO_SYMBOL; ++c) found.push_back(*c);
    return found;
}

}  // namespace

X11GlobalKey::X11GlobalKey(Options options, std::function<void()> pressed)
    : connection_(std::make_unique<XcbConnection>(options.display)), pressed_(std::move(pressed)) {
    xcb_connection_t* c = connection_->get();
    const std::vector<xcb_keycode_t> codes = keycodesOf(c, options.keysym);
    if (codes.empty()) throw std::runtime_error("No key types the shortcut's letter.");
    // A grab matches the modifier state exactly: Caps Lock (Lock) and Num Lock (usually
    // Mod2) being on must not stop the combination from working.
    constexpr std::uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
    // All requests go out before the first answer is awaited, so two key codes with their 2 x 4 =
    // 8 grabs do not cost eight round trips.
    std::vector<xcb_void_cookie_t> cookies;
    for (const xcb_keycode_t code : codes)
        for (const std::uint16_t lock : locks)
            cookies.push_back(xcb_grab_key_checked(c, 0, connection_->root(), options.modifiers | lock, code,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool taken = false;
    for (const xcb_void_cookie_t cookie : cookies)
        if (XcbReply<xcb_generic_error_t> error{xcb_request_check(c, cookie)}) taken = true;
    if (taken) throw std::runtime_error("Another program holds the shortcut.");
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) throw std::runtime_error("Could not listen for the shortcut.");
    // Started last: the thread uses connection_ and wake_, and a throw above must not leave it
    // running.
    listener_ = std::jthread([this](std::stop_token stop) { listen(stop); });
}

X11GlobalKey::~X11GlobalKey() {
    listener_.request_stop();
    if (wake_ >= 0) {
        // listen() never reads the counter, so the eventfd stays readable and the wake is not lost
        // when it comes before poll.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
    }
    if (listener_.joinable()) listener_.join();
    if (wake_ >= 0) close(wake_);
}

void X11GlobalKey::listen(std::stop_token stop) {
    xcb_connection_t* c = connection_->get();
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_, POLLIN, 0}};
    while (!stop.stop_requested() && !connection_->broken()) {
        // Empties xcb's own queue before sleeping, as events already taken off the socket would
        // not wake poll.
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)})
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) pressed_();
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
    }
}

}  // namespace reelwright

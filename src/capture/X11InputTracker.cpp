/*
 * Records pointer moves, clicks and key presses on an X display as one list in time order.
 * Starting builds a Session, which takes a first pointer sample and then runs a sampling thread
 * and, where XInput 2.2 is available, a second thread that turns raw events into entries. Both
 * append under the session's mutex, which the calls that read a running session's list take too.
 * Stopping ends the threads first and then moves the list out of the session, so later queries
 * need no lock.
 */
#include "capture/X11InputTracker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include "capture/HostClock.h"
#include "capture/RecorderError.h"
#include "capture/SampleClock.h"
#include "capture/XcbConnection.h"

namespace reelwright {

KeyKind X11InputTracker::classify(std::uint32_t keysym) {
    switch (keysym) {
    case 0xff0d:  // Return
    case 0xff8d:  // KP_Enter
        return KeyKind::enter;
    case 0x0020:  // space
        return KeyKind::space;
    case 0xff08:  // BackSpace
    case 0xffff:  // Delete
    case 0xff9f:  // KP_Delete
        return KeyKind::delete_;
    // Letters, digits, modifiers and codes without a keysym all end here: 0x0061 (a) and 0x0062
    // (b) both become regular, so the list does not tell which was typed.
    default:
        return KeyKind::regular;
    }
}

namespace {

/// The XInput2 major opcode when the server has XInput 2.2 or later, else -1.
int xinput2Opcode(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) return -1;
    XcbReply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    // 2.1 is refused, while 2.2 and 3.0 pass. The query is also how a client announces its own
    // version, which XInput2 expects before its other requests on a connection.
    if (!version || version->major_version < 2 ||
        (version->major_version == 2 && version->minor_version < 2)) {
        return -1;
    }
    return ext->major_opcode;
}

}  // namespace

/// One tracking run: two connections (the sampler's and the listener's, so that
/// neither waits on the other's socket reads), two threads and the event list.
struct X11InputTracker::Session {
    Session(const Options& options)
        : sampler(options.display),
          listener(options.display),
          layout(MonitorLayout::query(sampler)),
          period(1.0 / options.sampleRate),
          own(options.own) {
        pidAtom = listener.atom("_NET_WM_PID");
        if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("Cannot create the input thread's pipe");
    }
    ~Session() {
        // The threads use the pipe and the key symbols, so they must have ended before either is
        // released. The connections are members and outlive this body.
        halt();
        if (keySymbols) xcb_key_symbols_free(keySymbols);
        close(wakePipe[0]);
        close(wakePipe[1]);
    }

    void begin() {
        sample();  // the first move, before any tick
        listening = selectRawEvents();
        const double t0 = HostClock::now();
        // Set before either thread exists, since each one counts itself down on exit and halt()
        // waits for zero.
        running = listening ? 2 : 1;
        samplerThread = std::thread([this, t0] {
            sampleLoop(t0);
            threadExited();
        });
        if (listening) {
            listenerThread = std::thread([this] {
                listenLoop();
                threadExited();
            });
        }
    }

    // Wakes both threads, gives them three seconds to leave and then joins them. It may run twice,
    // from stop() and again from the destructor; the second call finds nothing to join and returns
    // early.
    void halt() {
        {
            // Changed under the mutex so that the sampler cannot check the flag, miss the
            // notification and then go to sleep.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        tick.notify_all();
        const char byte = 1;
        // The byte is never read, so the pipe stays readable and the listener sees it even when it
        // reaches poll later.
        [[maybe_unused]] auto n = write(wakePipe[1], &byte, 1);
        if (!samplerThread.joinable() && !listenerThread.joinable()) return;
        {
            std::unique_lock lock(mutex);
            if (!exited.wait_for(lock, std::chrono::seconds(3), [&] { return running == 0; })) {
                // The server does not answer (stopped, or hung): cutting the connections
                // ends the threads' waits for replies.
                shutdown(xcb_get_file_descriptor(sampler.get()), SHUT_RDWR);
                shutdown(xcb_get_file_descriptor(listener.get()), SHUT_RDWR);
            }
        }
        if (samplerThread.joinable()) samplerThread.join();
        if (listenerThread.joinable()) listenerThread.join();
    }

    // Last step of each thread. std::thread has no timed join, so halt() waits on this count to
    // notice a thread that is stuck.
    void threadExited() {
        {
            std::lock_guard lock(mutex);
            --running;
        }
        exited.notify_all();
    }

    /// Appends an event; the time is read under the lock so the list stays in time order.
    void record(Kind kind, GlobalPoint point, KeyKind key = KeyKind::regular) {
        std::lock_guard lock(mutex);
        events.push_back({HostClock::now(), point, kind, key});
    }

    // --- sampler thread -------------------------------------------------------

    void sample() {
        xcb_connection_t* c = sampler.get();
        XcbReply<xcb_query_pointer_reply_t> p(
            xcb_query_pointer_reply(c, xcb_query_pointer(c, sampler.root()), nullptr));
        if (!p || !p->same_screen) return;  // the pointer is on another X screen
        record(Kind::move, layout.toGlobal(p->root_x, p->root_y));
    }

    void sampleLoop(double t0) {
        std::unique_lock lock(mutex);
        // The callback ends in record(), which locks the same mutex, so this relies on the lock
        // being released around each call.
        SampleClock::run(t0, period, lock, tick, stopping, [this] {
            if (sampler.broken()) return false;
            sample();
            return true;
        });
    }

    // --- listener thread ------------------------------------------------------

    bool selectRawEvents() {
        xcb_connection_t* c = listener.get();
        opcode = xinput2Opcode(c);
        if (opcode < 0) return false;
        // The request reads the mask words straight after the header, so the two must lie
        // together; the 1 in the header is the number of 32-bit words.
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                    XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                        XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
        XcbReply<xcb_generic_error_t> error(xcb_request_check(
            c, xcb_input_xi_select_events_checked(c, listener.root(), 1, &selection.head)));
        if (error) return false;
        keySymbols = xcb_key_symbols_alloc(c);
        return keySymbols != nullptr;
    }

    /// The pointer now, and whether the window under it is ours.
    struct Pointer {
        GlobalPoint point;
        xcb_window_t child = XCB_WINDOW_NONE;
        bool valid = false;
    };
    // Raw events carry no screen position, so it is asked for while the event is handled. Without
    // a reply `valid` stays false and the caller drops the event.
    Pointer queryPointer() {
        xcb_connection_t* c = listener.get();
        XcbReply<xcb_query_pointer_reply_t> p(
            xcb_query_pointer_reply(c, xcb_query_pointer(c, listener.root()), nullptr));
        if (!p) return {};
        return {layout.toGlobal(p->root_x, p->root_y), p->child, true};
    }

    bool isOwn(xcb_window_t topLevel) {
        // Nothing but the root is under the pointer, so the input is not ours and is recorded.
        if (topLevel == XCB_WINDOW_NONE) return false;
        // Works on a copy so that the mutex is not held during classify(), which is given the
        // connection; the sampler and setOwnWindows() need not wait for it.
        OwnWindows mine;
        {
            std::lock_guard lock(mutex);
            mine = own;
        }
        return mine.classify(listener.get(), pidAtom, {topLevel}).front();
    }

    /// The top-level that receives typing: the focus window's, or the one under the
    /// pointer when focus follows the pointer.
    xcb_window_t keyboardTarget(const Pointer& pointer) {
        xcb_connection_t* c = listener.get();
        XcbReply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
            focus->focus == listener.root()) {
            return pointer.child;
        }
        // The focus is often on a window nested inside the application's, while isOwn() judges
        // top-levels.
        return OwnWindows::topLevelOf(c, listener.root(), focus->focus);
    }

    void handle(const xcb_ge_generic_event_t* event) {
        switch (event->event_type) {
        case XCB_INPUT_RAW_BUTTON_PRESS: {
            const auto* e = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
            if (e->detail != 1 && e->detail != 3) return;  // left and right only; 4-7 scroll
            const Pointer p = queryPointer();
            if (p.valid && !isOwn(p.child)) record(Kind::click, p.point);
            return;
        }
        case XCB_INPUT_RAW_KEY_PRESS: {
            const auto* e = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
            // Keeps the code within 0 to 255, the range of `held`.
            const std::uint32_t code = e->detail & 0xff;
            // Auto-repeat presses come without a release; some servers also flag them.
            const bool repeat = held.test(code) || (e->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT);
            // Marked before the checks below, so a key first pressed in one of our own windows
            // still counts as held if the focus then moves elsewhere. With code 38, press, press,
            // release, press gives two entries: the second press is a repeat, and the release
            // clears the bit.
            held.set(code);
            if (repeat) return;
            const Pointer p = queryPointer();
            if (!p.valid || isOwn(keyboardTarget(p))) return;
            // Column 0 is the keysym without Shift. Only its class goes into the list.
            const auto keysym = xcb_key_symbols_get_keysym(keySymbols, xcb_keycode_t(code), 0);
            record(Kind::key, p.point, classify(keysym));
            return;
        }
        case XCB_INPUT_RAW_KEY_RELEASE: {
            const auto* e = reinterpret_cast<const xcb_input_raw_key_release_event_t*>(event);
            // Cleared whichever window has the focus; a bit left set would make the key's next
            // press look like a repeat.
            held.reset(e->detail & 0xff);
            return;
        }
        default:
            return;
        }
    }

    void listenLoop() {
        xcb_connection_t* c = listener.get();
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        for (;;) {
            // handle() waits for replies, and reading those can move further events from the
            // socket into xcb's queue, where poll does not see them. The queue is therefore
            // emptied before each sleep.
            while (auto* event = xcb_poll_for_event(c)) {
                const int type = event->response_type & 0x7f;
                if (type == XCB_GE_GENERIC) {
                    const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
                    // Other extensions can send generic events too; the major opcode tells which
                    // one this came from.
                    if (ge->extension == opcode) handle(ge);
                } else if (type == XCB_MAPPING_NOTIFY) {
                    // Keeps the keysym table in step when the keyboard layout changes during a
                    // session.
                    xcb_refresh_keyboard_mapping(keySymbols,
                                                 reinterpret_cast<xcb_mapping_notify_event_t*>(event));
                }
                std::free(event);
            }
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
            }
            if (listener.broken()) return;
            poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) return;
        }
    }

    XcbConnection sampler;
    XcbConnection listener;
    // Set at construction and only read afterwards, so both threads use it without the mutex.
    MonitorLayout layout;
    xcb_atom_t pidAtom = XCB_ATOM_NONE;
    int opcode = -1;
    xcb_key_symbols_t* keySymbols = nullptr;
    std::bitset<256> held;  // keys now down, for telling repeats apart; never recorded
    // The inverse of the sample rate: a rate of 50 gives 0.02.
    double period;
    bool listening = false;
    int wakePipe[2] = {-1, -1};
    std::thread samplerThread;
    std::thread listenerThread;

    std::mutex mutex;  // guards `events`, `own`, `running` and `stopping`
    std::condition_variable tick;
    std::condition_variable exited;
    int running = 0;  // threads not yet ended
    bool stopping = false;
    OwnWindows own;
    std::vector<RawEvent> events;
};

X11InputTracker::X11InputTracker() : X11InputTracker(Options{}) {}
X11InputTracker::X11InputTracker(Options options) : options_(std::move(options)) {}
X11InputTracker::~X11InputTracker() = default;

void X11InputTracker::start() {
    // Ends a session still running and discards its events; the new list starts empty.
    session_.reset();
    events_.clear();
    auto session = std::make_unique<Session>(options_);
    // The session stays local until this succeeds. If it throws, session_ remains null and the
    // destructor cleans up.
    session->begin();
    session_ = std::move(session);
}

std::vector<InputTracker::RawEvent> X11InputTracker::stop() {
    if (session_) {
        session_->halt();
        // No lock is needed, as halt() has joined both threads. A second stop() skips this block
        // and returns the same list again.
        events_ = std::move(session_->events);
        session_.reset();
    }
    return events_;
}

void X11InputTracker::setOwnWindows(OwnWindows own) {
    // Kept for the next start(), while the copy below reaches the running session, where isOwn()
    // reads it at the next click or key press.
    options_.own = own;
    if (session_) {
        std::lock_guard lock(session_->mutex);
        session_->own = std::move(own);
    }
}

// The flag is settled before the threads start, so it is read without the mutex; after stop()
// there is no session and the answer is false.
bool X11InputTracker::listening() const { return session_ && session_->listening; }

std::size_t X11InputTracker::count(Kind kind) const {
    if (!session_) return countOf(events_, kind);
    std::lock_guard lock(session_->mutex);
    return countOf(session_->events, kind);
}

std::vector<InputTracker::RawEvent> X11InputTracker::eventsFrom(std::size_t first) const {
    if (!session_) return tailOf(events_, first);
    // Held while the tail is copied, because an append from either thread may move the vector's
    // storage.
    std::lock_guard lock(session_->mutex);
    return tailOf(session_->events, first);
}

bool X11InputTracker::isTrusted(const std::string& display) {
    try {
        // A connection just for this question, closed on return. A RecorderError while opening it
        // counts as no; other exceptions pass through.
        XcbConnection connection(display);
        return xinput2Opcode(connection.get()) >= 0;
    } catch (const RecorderError&) {
        return false;
    }
}

}  // namespace reelwright

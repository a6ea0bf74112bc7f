#include "capture/X11ScreenRecorder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include "capture/HostClock.h"
#include "capture/OwnWindowEraser.h"
#include "capture/ScreenGrabber.h"
#include "capture/XcbConnection.h"

namespace reelwright {

namespace {

/// Screen images: one being grabbed, one being converted, one spare.
constexpr int grabBuffers = 3;
/// How often the monitor list and the window stack are checked even without events.
constexpr double layoutCheckInterval = 1.0;

bool overlaps(const xcb_rectangle_t& r, const PixelRect& a) {
    return r.x < a.x + a.width && r.x + r.width > a.x && r.y < a.y + a.height &&
           r.y + r.height > a.y;
}

}  // namespace

/// One running recording: its X connection, grabber and capture thread, feeding the
/// encoder's conversion and encoding threads, so that waiting for the server, converting and
/// encoding overlap.
struct X11ScreenRecorder::Recording {
    Recording(const Options& options, std::unique_ptr<XcbConnection> x, const PixelRect& area,
              const std::string& monitorName, const std::filesystem::path& file,
              std::unique_ptr<MovieWriter> writer)
        : connection(std::move(x)),
          grabber(*connection, area, grabBuffers, options.sharedMemory),
          eraser(*connection, area, options.own),
          encoder(file, std::move(writer), int(area.width), int(area.height), images(grabber),
                  [this] { requestStop(); }),
          monitor(monitorName),
          interval(1.0 / options.maxFrameRate) {
        if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("Cannot create the capture thread's pipe");
    }
    ~Recording() {
        halt();
        close(wakePipe[0]);
        close(wakePipe[1]);
    }

    static std::vector<CaptureEncoder::Image> images(const ScreenGrabber& grabber) {
        std::vector<CaptureEncoder::Image> images;
        for (int i = 0; i < grabber.bufferCount(); ++i) images.push_back({grabber.pixels(i), grabber.stride()});
        return images;
    }

    /// Asks the capture thread to end soon (it may be asleep in poll).
    void requestStop() {
        stopRequested = true;
        poke();
    }
    void poke() {
        const char byte = 1;
        [[maybe_unused]] auto n = write(wakePipe[1], &byte, 1);
    }

    void run() {
        encoder.run();
        capture = std::thread([this] {
            captureLoop();
            {
                std::lock_guard lock(exitMutex);
                captureExited = true;
            }
            exited.notify_all();
        });
    }

    /// Ends the capture thread; frames already grabbed are still written by the encoder.
    void halt() {
        requestStop();
        if (capture.joinable()) {
            std::unique_lock lock(exitMutex);
            if (!exited.wait_for(lock, std::chrono::seconds(3), [&] { return captureExited; })) {
                // The server does not answer (stopped, or hung): cutting the connection
                // ends the capture thread's wait for its reply.
                shutdown(xcb_get_file_descriptor(connection->get()), SHUT_RDWR);
            }
            lock.unlock();
            capture.join();
        }
    }

    // --- capture thread -------------------------------------------------------

    bool setUpEvents() {
        xcb_connection_t* c = connection->get();
        const xcb_query_extension_reply_t* damageExt = xcb_get_extension_data(c, &xcb_damage_id);
        const xcb_query_extension_reply_t* fixesExt = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (damageExt && damageExt->present && fixesExt && fixesExt->present) {
            XcbReply<xcb_xfixes_query_version_reply_t> fv(
                xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 2, 0), nullptr));
            XcbReply<xcb_damage_query_version_reply_t> dv(
                xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
            if (fv && dv && fv->major_version >= 2) {
                damageEvent = damageExt->first_event + XCB_DAMAGE_NOTIFY;
                damage = xcb_generate_id(c);
                xcb_damage_create(c, damage, connection->root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                parts = xcb_generate_id(c);
                xcb_xfixes_create_region(c, parts, 0, nullptr);
            }
        }
        // Structure changes of top-level windows tell the eraser to look again.
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, connection->root(), XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
        return damage != 0;
    }

    void tearDownEvents() {
        if (connection->broken()) return;
        xcb_connection_t* c = connection->get();
        if (damage) xcb_damage_destroy(c, damage);
        if (parts) xcb_xfixes_destroy_region(c, parts);
        xcb_flush(c);
    }

    /// Takes the damage accumulated so far; true when some of it lies in our area.
    bool takeDamage() {
        xcb_connection_t* c = connection->get();
        xcb_damage_subtract(c, damage, XCB_NONE, parts);
        XcbReply<xcb_xfixes_fetch_region_reply_t> region(
            xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, parts), nullptr));
        if (!region) return true;
        const xcb_rectangle_t* r = xcb_xfixes_fetch_region_rectangles(region.get());
        const int n = xcb_xfixes_fetch_region_rectangles_length(region.get());
        const PixelRect& a = grabber.area();
        bool ours = false;
        // Kept for telling where typing landed: the server hands them over anyway.
        boxes.clear();
        for (int i = 0; i < n; ++i)
            if (overlaps(r[i], a)) {
                ours = true;
                boxes.push_back({r[i].x - int(a.x), r[i].y - int(a.y), r[i].width, r[i].height});
            }
        if (ours) damageSeen.add(HostClock::now(), boxes, int(a.width), int(a.height));
        return ours;
    }

    /// False when our monitor is gone from the layout (same name, still holding our area).
    bool monitorStillThere() {
        const MonitorLayout layout = MonitorLayout::query(*connection);
        const PixelRect& a = grabber.area();
        for (const Monitor& m : layout.monitors()) {
            if (m.name == monitor && m.bounds.contains(a.x, a.y) &&
                m.bounds.contains(a.x + a.width - 1, a.y + a.height - 1)) {
                return true;
            }
        }
        return false;
    }

    // Frame pacing. Time is cut into slots of one frame interval from the first grab,
    // and each slot holds at most one grab, so no second holds more than 60 frames.
    // Counting from a fixed grid rather than from the previous grab keeps the small
    // delay of each wake-up from adding up: content that changes 60 times a second is
    // recorded 60 times a second, not with a frame merged away every few dozen. Grabs
    // stay at least half an interval apart so that two never bunch at a slot edge.

    /// The earliest time the next grab may happen.
    double nextGrabTime() const {
        if (lastSlot < 0) return 0;
        return std::max(firstGrab + double(lastSlot + 1) * interval, lastGrab + interval / 2);
    }

    /// Marks the slot of a grab at `now` (or of a frame dropped then) as used.
    void takeSlot(double now) {
        if (lastSlot < 0) firstGrab = now;
        lastSlot = std::int64_t(std::floor((now - firstGrab) / interval));
        lastGrab = now;
    }

    /// Runs on the starting thread before the capture thread exists: watches for
    /// changes, then takes the first frame, so every recording has one from its start.
    void begin() {
        haveDamage = setUpEvents();
        if (!grabInto()) {
            tearDownEvents();
            throw std::runtime_error("Cannot read the screen of the X display.");
        }
    }

    void captureLoop() {
        xcb_connection_t* c = connection->get();
        bool pending = false;
        double nextLayoutCheck = HostClock::now() + layoutCheckInterval;
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakePipe[0], POLLIN, 0}};

        while (!stopRequested) {
            while (auto* event = xcb_poll_for_event(c)) {
                const int type = event->response_type & 0x7f;
                if (haveDamage && type == damageEvent) pending = true;
                else if (type >= XCB_CREATE_NOTIFY && type <= XCB_CIRCULATE_NOTIFY) eraser.stackChanged();
                std::free(event);
            }
            if (fds[1].revents & POLLIN) {
                char drain[64];
                [[maybe_unused]] auto n = read(wakePipe[0], drain, sizeof drain);
            }
            {
                std::lock_guard lock(ownMutex);
                if (pendingOwn) eraser.setOwnWindows(std::move(*pendingOwn));
                pendingOwn.reset();
            }
            if (stopRequested) break;
            if (connection->broken()) {
                encoder.endCapture("the connection to the X server was lost");
                return;
            }
            double now = HostClock::now();
            if (now >= nextLayoutCheck) {
                nextLayoutCheck = now + layoutCheckInterval;
                eraser.stackChanged();
                if (!monitorStillThere()) {
                    encoder.endCapture("the recorded monitor \"" + monitor + "\" was disconnected");
                    tearDownEvents();
                    return;
                }
            }
            // Without DAMAGE every tick counts as a change.
            if (!haveDamage) pending = true;
            if (pending && now >= nextGrabTime()) {
                // A change whose frame was dropped is still owed, whatever DAMAGE says now.
                if (!haveDamage || takeDamage() || owed) {
                    if (!grabInto()) return;
                } else {
                    pending = false;  // nothing new, or the change was elsewhere on the screen
                }
                now = HostClock::now();
            }
            // Sleep until the next allowed grab when a change waits, else until an event.
            double until = nextLayoutCheck;
            if (pending) until = std::min(until, nextGrabTime());
            const double wait = std::max(0.0, until - now);
            timespec timeout{};
            timeout.tv_sec = time_t(wait);
            timeout.tv_nsec = long((wait - double(timeout.tv_sec)) * 1e9);
            fds[0].revents = fds[1].revents = 0;
            ppoll(fds, 2, &timeout, nullptr);
        }
        tearDownEvents();
        encoder.noteCaptureEnded();
    }

    /// Grabs a frame into a free image and hands it on. Returns false when capture
    /// must end.
    bool grabInto() {
        encoder.countSeen();
        const int buffer = encoder.acquire();
        const double now = HostClock::now();
        takeSlot(now);
        if (buffer < 0) {
            // The pipeline is full: this change is lost, but stays owed so that the
            // screen's latest state is still written once there is room.
            encoder.countDropped();
            owed = true;
            return true;
        }
        owed = false;
        // The frame's time is when the server was asked for it: the image shows the
        // screen at that moment or a moment later.
        if (!grabber.grab(buffer)) {
            encoder.release(buffer);
            encoder.endCapture(connection->broken() ? "the connection to the X server was lost"
                                                    : "the recorded area is no longer on the screen");
            tearDownEvents();
            return false;
        }
        eraser.erase(grabber.pixels(buffer), grabber.stride());
        encoder.submit(buffer, now);
        return true;
    }

    std::unique_ptr<XcbConnection> connection;
    ScreenGrabber grabber;
    OwnWindowEraser eraser;
    CaptureEncoder encoder;  // after the grabber: it converts from the grabber's images
    std::string monitor;
    double interval;

    std::thread capture;
    std::mutex exitMutex;
    std::condition_variable exited;
    bool captureExited = false;
    int wakePipe[2] = {-1, -1};
    std::atomic<bool> stopRequested{false};
    // Capture thread only (and `begin`, before that thread exists):
    bool haveDamage = false;
    int damageEvent = -1;
    std::uint32_t damage = 0;
    std::uint32_t parts = 0;
    ScreenDamage damageSeen;       ///< handed on by `stop`, once the capture thread is gone
    std::vector<PixelBox> boxes;  ///< scratch for one report
    double firstGrab = 0;
    double lastGrab = 0;
    std::int64_t lastSlot = -1;  // slot of the last grab; -1 before the first
    bool owed = false;  // a changed frame was dropped and is still to be taken

    std::mutex ownMutex;  // guards `pendingOwn`
    std::optional<OwnWindows> pendingOwn;
};

X11ScreenRecorder::X11ScreenRecorder() : X11ScreenRecorder(Options{}) {}

X11ScreenRecorder::X11ScreenRecorder(Options options) : options_(std::move(options)) {}

X11ScreenRecorder::~X11ScreenRecorder() = default;  // the recording's encoder keeps what was written

void X11ScreenRecorder::start(const std::filesystem::path& to) {
    if (recording_) throw std::logic_error("A recording is already running.");
    auto connection = std::make_unique<XcbConnection>(options_.display);
    xcb_connection_t* c = connection->get();

    XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, connection->root()), nullptr));
    if (!pointer) throw RecorderError::noDisplay();
    const MonitorLayout layout = MonitorLayout::query(*connection);
    const Monitor* monitor = layout.monitorAt(pointer->root_x, pointer->root_y);
    if (!monitor) throw RecorderError::noDisplay();
    const PixelRect area{monitor->bounds.x, monitor->bounds.y, evenDown(monitor->bounds.width),
                         evenDown(monitor->bounds.height)};
    if (area.width <= 0 || area.height <= 0) throw RecorderError::noDisplay();

    publishScreenFrame(layout.toGlobal(monitor->bounds));

    std::unique_ptr<MovieWriter> writer = CaptureEncoder::createMovie(
        to, int(area.width), int(area.height), options_.maxFrameRate, options_.preset, options_.tune);
    std::unique_ptr<Recording> recording;
    try {
        recording = std::make_unique<Recording>(options_, std::move(connection), area, monitor->name, to,
                                                std::move(writer));
        recording->begin();
    } catch (...) {
        // Nothing was recorded: leave no file behind.
        recording.reset();
        writer.reset();
        std::error_code ignored;
        std::filesystem::remove(to, ignored);
        throw;
    }
    publishStats(recording->encoder.stats());
    recording_ = std::move(recording);
    recording_->run();
}

ScreenRecorder::Result X11ScreenRecorder::stop() {
    if (!recording_) throw RecorderError::noFrames();
    std::unique_ptr<Recording> r = std::move(recording_);
    r->halt();
    const CaptureEncoder::Finished movie = r->encoder.finish();
    damage_.reset();
    if (r->haveDamage) damage_ = std::move(r->damageSeen);
    return {movie.url, movie.width, movie.height, movie.firstFrameHostTime};
}

void X11ScreenRecorder::setOwnWindows(OwnWindows own) {
    options_.own = std::move(own);
    // The capture thread owns the eraser; it picks the change up at its next wake.
    if (recording_) {
        {
            std::lock_guard lock(recording_->ownMutex);
            recording_->pendingOwn = options_.own;
        }
        recording_->poke();
    }
}

}  // namespace reelwright

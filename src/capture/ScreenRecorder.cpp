#include "capture/ScreenRecorder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include "capture/HostClock.h"
#include "capture/OwnWindowEraser.h"
#include "capture/ScreenGrabber.h"
#include "capture/XcbConnection.h"
#include "capture/YuvConversion.h"
#include "media/MediaError.h"
#include "media/MovieWriter.h"

namespace reelwright {

namespace {

/// Converted frames waiting for the encoder.
constexpr std::size_t queueDepth = 6;
/// Screen images: one being grabbed, one being converted, one spare.
constexpr int grabBuffers = 3;
/// How often the monitor list and the window stack are checked even without events.
constexpr double layoutCheckInterval = 1.0;

void logStreamStopped(const std::string& why) {
    const std::string line = "Reelwright: stream stopped with error: " + why;
    std::fprintf(stderr, "%s\n", line.c_str());
    syslog(LOG_ERR, "%s", line.c_str());
}

bool overlaps(const xcb_rectangle_t& r, const PixelRect& a) {
    return r.x < a.x + a.width && r.x + r.width > a.x && r.y < a.y + a.height &&
           r.y + r.height > a.y;
}

}  // namespace

/// Counters of one recording, shared with `health` readers on any thread.
struct ScreenRecorder::Stats {
    std::atomic<std::int64_t> written{0};
    std::atomic<std::int64_t> dropped{0};
    std::atomic<double> lastFrameTime{std::numeric_limits<double>::quiet_NaN()};
    std::atomic<double> captureEnd{std::numeric_limits<double>::quiet_NaN()};
    std::atomic<bool> stopped{false};
    std::mutex mutex;  // guards `failure`
    std::string failure;
};

/// One running recording: its X connection, grabber, writer and three threads in a
/// pipeline (grab, colour conversion, encoding), so that waiting for the server,
/// converting and encoding overlap.
struct ScreenRecorder::Recording {
    Recording(const Options& options, std::unique_ptr<XcbConnection> x, const PixelRect& area,
              const std::string& monitorName, const std::filesystem::path& file,
              std::unique_ptr<MovieWriter> w)
        : connection(std::move(x)),
          grabber(*connection, area, grabBuffers, options.sharedMemory),
          eraser(*connection, area, options.own),
          writer(std::move(w)),
          url(file),
          monitor(monitorName),
          interval(1.0 / options.maxFrameRate) {
        if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("Cannot create the capture thread's pipe");
        for (int i = 0; i < grabBuffers; ++i) freeBuffers.push_back(i);
    }
    ~Recording() {
        halt();
        close(wakePipe[0]);
        close(wakePipe[1]);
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
        capture = std::thread([this] {
            captureLoop();
            {
                std::lock_guard lock(exitMutex);
                captureExited = true;
            }
            exited.notify_all();
        });
        convert = std::thread([this] { convertLoop(); });
        encode = std::thread([this] { encodeLoop(); });
    }

    /// Ends the threads; frames already grabbed are still written.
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
        {
            std::lock_guard lock(mutex);
            captureDone = true;
        }
        converterWake.notify_all();
        if (convert.joinable()) convert.join();
        {
            std::lock_guard lock(mutex);
            convertDone = true;
        }
        wake.notify_all();
        if (encode.joinable()) encode.join();
    }

    // --- capture thread -------------------------------------------------------

    void endCapture(const std::string& why) {
        // Logged first: whoever sees the capture ended finds the reason in the log.
        logStreamStopped(why);
        stats->captureEnd = HostClock::now();
    }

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
        for (int i = 0; i < n; ++i)
            if (overlaps(r[i], grabber.area())) return true;
        return false;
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
                std::lock_guard lock(mutex);
                if (pendingOwn) eraser.setOwnWindows(std::move(*pendingOwn));
                pendingOwn.reset();
            }
            if (stopRequested) break;
            if (connection->broken()) {
                endCapture("the connection to the X server was lost");
                return;
            }
            double now = HostClock::now();
            if (now >= nextLayoutCheck) {
                nextLayoutCheck = now + layoutCheckInterval;
                eraser.stackChanged();
                if (!monitorStillThere()) {
                    endCapture("the recorded monitor \"" + monitor + "\" was disconnected");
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
        stats->captureEnd = HostClock::now();
    }

    /// Grabs a frame into a free image and hands it on. Returns false when capture
    /// must end.
    bool grabInto() {
        int buffer = -1;
        {
            std::lock_guard lock(mutex);
            if (!freeBuffers.empty()) {
                buffer = freeBuffers.back();
                freeBuffers.pop_back();
            }
        }
        const double now = HostClock::now();
        takeSlot(now);
        if (buffer < 0) {
            // The pipeline is full: this change is lost, but stays owed so that the
            // screen's latest state is still written once there is room.
            ++stats->dropped;
            owed = true;
            return true;
        }
        owed = false;
        // The frame's time is when the server was asked for it: the image shows the
        // screen at that moment or a moment later.
        if (!grabber.grab(buffer)) {
            {
                std::lock_guard lock(mutex);
                freeBuffers.push_back(buffer);
            }
            endCapture(connection->broken() ? "the connection to the X server was lost"
                                            : "the recorded area is no longer on the screen");
            tearDownEvents();
            return false;
        }
        eraser.erase(grabber.pixels(buffer), grabber.stride());
        {
            std::lock_guard lock(mutex);
            grabbed.push_back({buffer, now});
        }
        converterWake.notify_one();
        return true;
    }

    // --- converter thread -----------------------------------------------------

    void convertLoop() {
        for (;;) {
            Grabbed g;
            {
                std::unique_lock lock(mutex);
                converterWake.wait(lock, [&] { return !grabbed.empty() || captureDone; });
                if (grabbed.empty()) return;
                g = grabbed.front();
                grabbed.pop_front();
                // Waiting here (not dropping) keeps the images busy, so the capture
                // thread is the one that drops and remembers that a change is owed.
                room.wait(lock, [&] { return queue.size() < queueDepth || writerFailed; });
            }
            if (!writerFailed) {
                try {
                    MovieWriter::Frame frame = writer->newFrame();
                    toYuv(frame, g.buffer);
                    std::lock_guard lock(mutex);
                    queue.push_back({std::move(frame), g.time});
                } catch (const std::exception& e) {
                    fail(e.what());
                }
            }
            {
                std::lock_guard lock(mutex);
                freeBuffers.push_back(g.buffer);
            }
            wake.notify_one();
        }
    }

    void toYuv(MovieWriter::Frame& frame, int buffer) {
        const PixelRect& a = grabber.area();
        YuvConversion::fromBgrx(grabber.pixels(buffer), grabber.stride(), a.width, a.height,
                                frame.data(0), frame.stride(0), frame.data(1), frame.stride(1),
                                frame.data(2), frame.stride(2));
    }

    // --- encoder thread -------------------------------------------------------

    /// Records the writer's failure once; nothing more is written after it.
    void fail(const std::string& why) {
        if (writerFailed.exchange(true)) return;
        // Logged, then marked ended, then published: a health() reader who sees the failure
        // also sees the capture over and finds the reason in the log.
        logStreamStopped("Video writer failed: " + why);
        stats->captureEnd = HostClock::now();
        {
            std::lock_guard lock(stats->mutex);
            stats->failure = why;
        }
        room.notify_all();
        // Nothing more can be written: stop grabbing at once.
        requestStop();
    }

    void encodeLoop() {
        for (;;) {
            std::optional<Queued> item;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return !queue.empty() || convertDone; });
                if (queue.empty()) return;
                item.emplace(std::move(queue.front()));
                queue.pop_front();
            }
            room.notify_one();
            if (writerFailed) continue;
            try {
                if (!firstFrameTime) firstFrameTime = item->time;
                writer->append(std::move(item->frame), item->time - *firstFrameTime);
                stats->lastFrameTime = item->time;
                ++stats->written;
            } catch (const std::exception& e) {
                fail(e.what());
            }
        }
    }

    struct Grabbed {
        int buffer = -1;
        double time = 0;
    };
    struct Queued {
        MovieWriter::Frame frame;
        double time = 0;
    };

    std::unique_ptr<XcbConnection> connection;
    ScreenGrabber grabber;
    OwnWindowEraser eraser;
    std::unique_ptr<MovieWriter> writer;
    std::filesystem::path url;
    std::string monitor;
    double interval;

    std::thread capture;
    std::mutex exitMutex;
    std::condition_variable exited;
    bool captureExited = false;
    std::thread convert;
    std::thread encode;
    int wakePipe[2] = {-1, -1};
    std::atomic<bool> stopRequested{false};
    // Capture thread only (and `begin`, before that thread exists):
    bool haveDamage = false;
    int damageEvent = -1;
    std::uint32_t damage = 0;
    std::uint32_t parts = 0;
    double firstGrab = 0;
    double lastGrab = 0;
    std::int64_t lastSlot = -1;  // slot of the last grab; -1 before the first
    bool owed = false;  // a changed frame was dropped and is still to be taken

    std::shared_ptr<Stats> stats = std::make_shared<Stats>();

    // Guards the free images, both queues, the done flags and `pendingOwn`.
    mutable std::mutex mutex;
    std::condition_variable converterWake;  // an image was grabbed, or capture ended
    std::condition_variable room;           // the encoder took a frame
    std::condition_variable wake;           // a frame was converted, or conversion ended
    std::vector<int> freeBuffers;
    std::deque<Grabbed> grabbed;
    std::deque<Queued> queue;  // at most `queueDepth` frames
    bool captureDone = false;
    bool convertDone = false;
    std::optional<OwnWindows> pendingOwn;

    std::atomic<bool> writerFailed{false};
    std::optional<double> firstFrameTime;  // encoder thread until joined
};

ScreenRecorder::ScreenRecorder() : ScreenRecorder(Options{}) {}

ScreenRecorder::ScreenRecorder(Options options) : options_(std::move(options)) {}

ScreenRecorder::~ScreenRecorder() {
    if (recording_) {
        recording_->halt();
        try {
            if (recording_->stats->written > 0) recording_->writer->finish();
        } catch (const std::exception&) {
            // The file keeps what its fragments hold.
        }
    }
}

void ScreenRecorder::start(const std::filesystem::path& to) {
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

    {
        std::lock_guard lock(stateMutex_);
        screenFrame_ = layout.toGlobal(monitor->bounds);
    }

    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    MovieWriterSettings settings = MovieWriterSettings::capture(int(area.width), int(area.height));
    settings.expectedFrameRate = options_.maxFrameRate;
    settings.preset = options_.preset;
    settings.tune = options_.tune;
    std::unique_ptr<MovieWriter> writer;
    try {
        writer = std::make_unique<MovieWriter>(to, settings);
    } catch (const std::exception& e) {
        std::filesystem::remove(to, ignored);
        throw RecorderError::writerFailed(e.what());
    }
    std::unique_ptr<Recording> recording;
    try {
        recording = std::make_unique<Recording>(options_, std::move(connection), area,
                                                monitor->name, to, std::move(writer));
        recording->begin();
    } catch (...) {
        // Nothing was recorded: leave no file behind.
        recording.reset();
        writer.reset();
        std::filesystem::remove(to, ignored);
        throw;
    }
    {
        std::lock_guard lock(stateMutex_);
        stats_ = recording->stats;
    }
    recording_ = std::move(recording);
    recording_->run();
}

ScreenRecorder::Result ScreenRecorder::stop() {
    if (!recording_) throw RecorderError::noFrames();
    std::unique_ptr<Recording> r = std::move(recording_);
    r->halt();
    r->stats->stopped = true;
    const double now = HostClock::now();

    if (r->writerFailed) {
        // What the fragments hold stays readable; the user learns why it ended.
        r->writer.reset();
        std::lock_guard lock(r->stats->mutex);
        throw RecorderError::writerFailed(r->stats->failure);
    }
    if (r->stats->written == 0 || !r->firstFrameTime) {
        r->writer.reset();
        std::error_code ignored;
        std::filesystem::remove(r->url, ignored);
        throw RecorderError::noFrames();
    }
    const double ended = std::isnan(r->stats->captureEnd.load()) ? now : r->stats->captureEnd.load();
    const double end = std::max(r->stats->lastFrameTime.load(), ended);
    try {
        r->writer->finish(end - *r->firstFrameTime);
    } catch (const std::exception& e) {
        r->writer.reset();
        throw RecorderError::writerFailed(e.what());
    }
    return {r->url, r->grabber.area().width, r->grabber.area().height, *r->firstFrameTime};
}

ScreenRect ScreenRecorder::screenFrame() const {
    std::lock_guard lock(stateMutex_);
    return screenFrame_;
}

ScreenRecorder::Health ScreenRecorder::health() const {
    std::shared_ptr<Stats> s;
    {
        std::lock_guard lock(stateMutex_);
        s = stats_;
    }
    Health h;
    if (!s) return h;
    h.capturing = !s->stopped && std::isnan(s->captureEnd.load());
    h.framesWritten = s->written;
    h.framesDropped = s->dropped;
    if (const double t = s->lastFrameTime; !std::isnan(t)) h.lastFrameTime = t;
    std::lock_guard lock(s->mutex);
    h.failure = s->failure;
    return h;
}

void ScreenRecorder::setOwnWindows(OwnWindows own) {
    options_.own = std::move(own);
    // The capture thread owns the eraser; it picks the change up through the queue mutex.
    if (recording_) {
        {
            std::lock_guard lock(recording_->mutex);
            recording_->pendingOwn = options_.own;
        }
        recording_->poke();
    }
}

}  // namespace reelwright

/*
 * Collects pointer moves, clicks and key presses into one time-ordered list for each run. While a
 * `Session` lives, its sampling thread adds the cursor feed's latest position and the device
 * reader's callback adds presses, both under the session's mutex. `stop` ends both sources, moves
 * the list into the tracker and sorts it. Queries read the live list under the lock, or the last
 * stopped run's list when no session exists.
 */
#include "wayland/WaylandInputTracker.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "capture/HostClock.h"
#include "capture/SampleClock.h"
#include "wayland/InputDevices.h"

namespace reelwright {

/// One tracking run: the sampling thread, the device reader and the event list.
struct WaylandInputTracker::Session {
    Session(const Options& options, std::shared_ptr<CursorFeed> feed, const std::filesystem::path& devices)
        : cursor(std::move(feed)), period(1.0 / options.sampleRate) {
        // Without access `reader` stays null, which is also what `listening` reports. Moves are
        // still sampled.
        if (InputDevices::access(devices).granted()) {
            reader = std::make_unique<InputDevices>([this](const DevicePress& p) { onPress(p); });
            reader->start(devices);
        }
        sample(HostClock::now());  // the first move, before any tick
        const double t0 = HostClock::now();
        sampler = std::thread([this, t0] { sampleLoop(t0); });
    }

    ~Session() { halt(); }

    // The flag is set under the lock so that the sampler can't miss it between checking and
    // sleeping. After `halt`, `stop` takes `events` without locking, so both sources must have
    // ended. A second call, from the destructor, finds nothing left to join.
    void halt() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        tick.notify_all();
        if (sampler.joinable()) sampler.join();
        reader.reset();
    }

    /// The held position now; nothing before the stream reported any.
    void sample(double now) {
        const std::optional<CursorFeed::Position> p = cursor->latest();
        if (!p) return;
        std::lock_guard lock(mutex);
        events.push_back({now, p->point, Kind::move, KeyKind::regular});
    }

    void sampleLoop(double t0) {
        std::unique_lock lock(mutex);
        SampleClock::run(t0, period, lock, tick, stopping, [this] {
            sample(HostClock::now());
            return true;
        });
    }

    void onPress(const DevicePress& press) {
        // A press from a device has no place on the screen; the cursor feed supplies it.
        const GlobalPoint at = cursor->pointForPress();
        std::lock_guard lock(mutex);
        events.push_back({press.time, at, press.kind == DevicePress::Kind::click ? Kind::click : Kind::key, press.key});
    }

    std::shared_ptr<CursorFeed> cursor;
    double period;
    std::unique_ptr<InputDevices> reader;
    std::thread sampler;
    mutable std::mutex mutex;  // guards what follows
    std::condition_variable tick;
    bool stopping = false;
    std::vector<RawEvent> events;
};

WaylandInputTracker::WaylandInputTracker(Options options, std::shared_ptr<CursorFeed> cursor,
                                         std::filesystem::path devices)
    : options_(std::move(options)), cursor_(std::move(cursor)), devices_(std::move(devices)) {
    // `Session` uses the feed without a null check; an empty one simply yields no moves.
    if (!cursor_) cursor_ = std::make_shared<CursorFeed>();
}

WaylandInputTracker::~WaylandInputTracker() = default;

void WaylandInputTracker::start() {
    // The earlier run has to end before its list is cleared and new threads start.
    session_.reset();
    events_.clear();
    session_ = std::make_unique<Session>(options_, cursor_, devices_);
}

// A second call without a new start returns the same list again.
std::vector<InputTracker::RawEvent> WaylandInputTracker::stop() {
    if (session_) {
        session_->halt();
        events_ = std::move(session_->events);
        session_.reset();
        // Device presses carry the kernel's time stamps, a little before they were read.
        std::stable_sort(events_.begin(), events_.end(),
                         [](const RawEvent& a, const RawEvent& b) { return a.time < b.time; });
    }
    return events_;
}

bool WaylandInputTracker::listening() const { return session_ && session_->reader; }

std::size_t WaylandInputTracker::count(Kind kind) const {
    if (!session_) return countOf(events_, kind);
    std::lock_guard lock(session_->mutex);
    return countOf(session_->events, kind);
}

std::vector<InputTracker::RawEvent> WaylandInputTracker::eventsFrom(std::size_t first) const {
    if (!session_) return tailOf(events_, first);
    std::lock_guard lock(session_->mutex);
    return tailOf(session_->events, first);
}

}  // namespace reelwright

#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/MonitorLayout.h"
#include "capture/OwnWindows.h"
#include "model/RecordingSession.h"

namespace reelwright {

/// Tracks the pointer, mouse clicks and key timing while a recording runs: the pointer 120
/// times a second, left and right button presses, and key presses without auto-repeats.
/// Which key was pressed is never kept: only the time and the key's class. The X11 tracker
/// and the Wayland tracker (input devices and the screen cast's pointer) implement it.
///
/// Points are global screen points (origin at the bottom-left of the primary monitor, y up)
/// in the recorder's screen frame; times are on the host clock (`HostClock::now`), the
/// recorder's. `start`, `stop` and `setOwnWindows` are called from one controlling thread.
class InputTracker {
public:
    enum class Kind { move, click, key };

    /// One tracked event.
    struct RawEvent {
        double time = 0;       ///< host clock, seconds
        GlobalPoint point;     ///< pointer position when it was recorded (for every kind)
        Kind kind = Kind::move;
        KeyKind key = KeyKind::regular;  ///< the key's class; meaningful for `Kind::key` only
    };

    struct Options {
        std::string display;  ///< X display name; empty: $DISPLAY (X11 only)
        /// Windows whose input is not recorded; by default every window of this process.
        OwnWindows own{{}, ::getpid()};
        double sampleRate = 120;  ///< pointer samples a second
    };

    virtual ~InputTracker() = default;

    /// Forgets earlier events, records one `move` at once and begins tracking. Without a
    /// source of clicks and keys only the pointer is tracked. Calling it while tracking
    /// restarts tracking.
    virtual void start() = 0;

    /// Ends tracking and returns the events since `start` in recorded (time) order.
    /// A second `stop` returns the same list; `stop` without `start` an empty one.
    virtual std::vector<RawEvent> stop() = 0;

    /// Replaces the windows whose input is left out, also while tracking.
    virtual void setOwnWindows(OwnWindows own) = 0;

    /// True while clicks and keys are being received.
    virtual bool listening() const = 0;

    /// How many events of a kind were recorded since `start`, readable while tracking
    /// (e.g. to show that key presses do arrive). Thread-safe with the tracking threads.
    virtual std::size_t count(Kind kind) const = 0;

    /// A copy of the events since `start` from position `first` on (all of them for 0),
    /// taken while tracking goes on, so that a caller can keep a journal of them by
    /// asking for the next position each time. Thread-safe with the tracking threads;
    /// not with `start` and `stop`.
    virtual std::vector<RawEvent> eventsFrom(std::size_t first) const = 0;

protected:
    static std::size_t countOf(const std::vector<RawEvent>& events, Kind kind);
    static std::vector<RawEvent> tailOf(const std::vector<RawEvent>& events, std::size_t first);
};

}  // namespace reelwright

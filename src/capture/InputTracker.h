#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/MonitorLayout.h"
#include "capture/OwnWindows.h"
#include "model/RecordingSession.h"

namespace reelwright {

/// Tracks the pointer, mouse clicks and key timing on X11 while a recording runs.
///
/// The pointer is sampled 120 times a second by a thread of its own on absolute
/// deadlines (no drift however long the recording); left and right button presses
/// and key presses come from XInput2 raw events on the root window. Auto-repeats
/// are dropped, input aimed at this program's own windows is left out, and which key
/// was pressed is never kept: only the time and the key's class.
///
/// Points are global screen points (origin at the bottom-left of the primary
/// monitor, y up); times are on the host clock (`HostClock::now`), the recorder's.
/// `start`, `stop` and `setOwnWindows` are called from one controlling thread.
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
        std::string display;  ///< X display name; empty: $DISPLAY
        /// Windows whose input is not recorded; by default every window of this process.
        OwnWindows own{{}, ::getpid()};
        double sampleRate = 120;  ///< pointer samples a second
    };

    InputTracker();
    explicit InputTracker(Options options);
    ~InputTracker();
    InputTracker(const InputTracker&) = delete;
    InputTracker& operator=(const InputTracker&) = delete;

    /// Forgets earlier events, records one `move` at once and begins tracking.
    /// Without XInput2 only the pointer is tracked. Throws `RecorderError::noDisplay`
    /// when there is no X server. Calling it while tracking restarts tracking.
    void start();

    /// Ends tracking and returns the events since `start` in recorded (time) order.
    /// A second `stop` returns the same list; `stop` without `start` an empty one.
    std::vector<RawEvent> stop();

    /// Replaces the windows whose input is left out, also while tracking.
    void setOwnWindows(OwnWindows own);

    /// True while clicks and keys are being received (XInput2 is there).
    bool listening() const;

    /// How many events of a kind were recorded since `start`, readable while tracking
    /// (e.g. to show that key presses do arrive). Thread-safe with the tracking threads.
    std::size_t count(Kind kind) const;

    /// A copy of the events since `start` from position `first` on (all of them for 0),
    /// taken while tracking goes on, so that a caller can keep a journal of them by
    /// asking for the next position each time. Thread-safe with the tracking threads;
    /// not with `start` and `stop`.
    std::vector<RawEvent> eventsFrom(std::size_t first) const;

    /// Whether key presses can be tracked: on X11 no permission is needed, so this
    /// is true whenever the display has XInput2 2.2 or later.
    static bool isTrusted(const std::string& display = {});

    /// Nothing to ask for on X11; kept so that callers work the same everywhere.
    static void requestKeyboardAccessIfNeeded() {}

    /// The class of a key by its keysym: Return and KP_Enter are enter, space is
    /// space, BackSpace, Delete and KP_Delete are delete, everything else regular.
    static KeyKind classify(std::uint32_t keysym);

private:
    struct Session;
    Options options_;
    std::unique_ptr<Session> session_;
    std::vector<RawEvent> events_;  // the list of the last stopped session
};

}  // namespace reelwright

#pragma once

#include <cstdint>

namespace reelwright {

/// Where the player is and what it was last asked: playing or paused, the playhead, the
/// latest seek and the run of play that frames composed ahead belong to. A plain value:
/// the engine guards it with its mutex and wakes its threads after every change.
///
/// Every transition that stops frames composed ahead from being shown changes `playEpoch`;
/// its caller then drops those frames.
struct Transport {
    bool playing = false;
    bool anchored = false;        ///< playing and the clock runs (not waiting for a seek's picture)
    double position = 0;          ///< the playhead while not anchored, seconds
    std::uint64_t seekId = 1;     ///< the latest seek (the engine starts with a seek to 0)
    double seekTime = 0;          ///< where it goes, seconds
    bool seekTaken = false;       ///< the composer thread has taken `seekId`
    std::uint64_t playEpoch = 0;  ///< changes whenever frames composed for playing go stale
    bool announcePlay = false;    ///< a play whose start the sound hasn't heard of
    bool timelineDirty = false;   ///< news for `Listener::timelineChanged`
    bool recompose = false;       ///< a composer change while paused, not shown yet

    /// Plays from the playhead, or from 0 when it is at `lastTime` (the last frame's time).
    /// False, and nothing changes, while playing already.
    bool play(double lastTime);
    /// Pauses where playback is: at `shownTime` (the frame on screen) once the clock ran,
    /// else at the seek it waited for. False, and nothing changes, while paused.
    bool pause(double shownTime);
    /// Goes to `time` (already clamped to the recording).
    void seek(double time);
    /// A new composer: playing goes on after the frame on screen (`shownTime`) on the same
    /// clock; paused, the frame is composed again. True when frames composed ahead go stale.
    bool changeLook(double shownTime);
    /// Playing stopped at `time`: the end was shown, or nothing was left to play.
    void stopAt(double time);
};

}  // namespace reelwright

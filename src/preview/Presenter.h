#pragma once

#include "preview/PlaybackState.h"

namespace reelwright {

/// The player's presenter thread: shows each frame of the queue at its time on the
/// presentation clock (re-estimated after every wake, since the sound's clock may drift),
/// drops a frame whose successor is already due, pauses on the last frame at the end, and
/// tells the listener where the timeline is after every play, pause and seek.
///
/// `run` is the thread's body. `state` must outlive it.
class Presenter {
public:
    explicit Presenter(PlaybackState& state) : s_(state) {}

    /// Runs until the engine stops; an error ends it with `PlaybackState::fail`.
    void run();

private:
    /// Tells `Listener::timelineChanged` where playback is now.
    void announce();

    PlaybackState& s_;
};

}  // namespace reelwright

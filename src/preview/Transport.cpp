#include "preview/Transport.h"

namespace reelwright {

bool Transport::play(double lastTime) {
    if (playing) return false;
    if (position >= lastTime - 1e-9) {
        // At the end: play again from the start.
        ++seekId;
        seekTime = 0;
        seekTaken = false;
        position = 0;
    }
    playing = true;
    anchored = false;
    announcePlay = true;
    ++playEpoch;
    return true;
}

bool Transport::pause(double shownTime) {
    if (!playing) return false;
    // The frame on screen is where playback stopped; before the clock ran, the seek is.
    if (anchored) position = shownTime;
    playing = false;
    anchored = false;
    announcePlay = false;
    ++playEpoch;
    timelineDirty = true;
    return true;
}

void Transport::seek(double time) {
    ++seekId;
    seekTime = time;
    seekTaken = false;
    position = time;
    anchored = false;
    ++playEpoch;
    timelineDirty = true;
}

bool Transport::changeLook(double shownTime) {
    if (!playing) {
        recompose = true;
        return false;
    }
    if (anchored) position = shownTime;
    ++playEpoch;
    return true;
}

void Transport::stopAt(double time) {
    playing = false;
    anchored = false;
    position = time;
    ++playEpoch;
}

}  // namespace reelwright

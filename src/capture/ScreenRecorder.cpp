#include "capture/ScreenRecorder.h"

#include <cmath>

namespace reelwright {

ScreenRecorder::Health ScreenRecorder::Health::of(const CaptureStats* stats) {
    Health h;
    if (!stats) return h;
    h.capturing = !stats->stopped && std::isnan(stats->captureEnd.load());
    h.framesSeen = stats->seen;
    h.framesWritten = stats->written;
    h.framesDropped = stats->dropped;
    if (const double t = stats->lastFrameTime; !std::isnan(t)) h.lastFrameTime = t;
    std::lock_guard lock(stats->mutex);
    h.failure = stats->failure;
    return h;
}

}  // namespace reelwright

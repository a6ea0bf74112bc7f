/*
 * Keeps the screen frame and capture statistics that a recorder publishes, and hands out copies to
 * readers on other threads.
 */
#include "capture/ScreenRecorder.h"

#include <cmath>

namespace reelwright {

ScreenRecorder::Health ScreenRecorder::Health::of(const CaptureStats* stats) {
    Health h;
    if (!stats) return h;
    // A captureEnd of NaN means that capture has not ended.
    h.capturing = !stats->stopped && std::isnan(stats->captureEnd.load());
    h.framesSeen = stats->seen;
    h.framesWritten = stats->written;
    h.framesDropped = stats->dropped;
    if (const double t = stats->lastFrameTime; !std::isnan(t)) h.lastFrameTime = t;
    std::lock_guard lock(stats->mutex);
    h.failure = stats->failure;
    return h;
}

ScreenRect ScreenRecorder::screenFrame() const {
    std::lock_guard lock(stateMutex_);
    return screenFrame_;
}

ScreenRecorder::Health ScreenRecorder::health() const {
    std::shared_ptr<CaptureStats> stats;
    {
        // Only the pointer is copied under this lock: the statistics stay alive if others are
        // published meanwhile, and stateMutex_ is not held while Health::of takes the statistics'
        // own mutex.
        std::lock_guard lock(stateMutex_);
        stats = stats_;
    }
    return Health::of(stats.get());
}

void ScreenRecorder::publishScreenFrame(const ScreenRect& frame) {
    std::lock_guard lock(stateMutex_);
    screenFrame_ = frame;
}

void ScreenRecorder::publishStats(std::shared_ptr<CaptureStats> stats) {
    std::lock_guard lock(stateMutex_);
    stats_ = std::move(stats);
}

}  // namespace reelwright

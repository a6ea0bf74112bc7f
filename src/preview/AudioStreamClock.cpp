/*
 * Turns occasional progress reports into a continuous playback position by extrapolating from the
 * last accepted one. A report counts only if it carries the current epoch, and the mutex covers
 * both sides, so a query sees one report's values together.
 */
#include "preview/AudioStreamClock.h"

#include <algorithm>

namespace reelwright {

std::uint64_t AudioStreamClock::beginEpoch() {
    std::lock_guard lock(mutex_);
    anchored_ = false;
    lastAnswered_ = -1e300;
    return ++epoch_;
}

void AudioStreamClock::invalidate(std::uint64_t epoch) {
    std::lock_guard lock(mutex_);
    // A late stop from an older stream must not silence its successor.
    if (epoch == epoch_) anchored_ = false;
}

void AudioStreamClock::report(std::uint64_t epoch, std::int64_t startSample, std::int64_t playedMicroseconds,
                              std::int64_t handedSamples, Clock::time_point at) {
    if (playedMicroseconds <= 0) return;
    std::lock_guard lock(mutex_);
    if (epoch != epoch_) return;
    anchored_ = true;
    // Started at sample 48000 with 500000 µs played at 48 kHz: (48000 + 24000) / 48000 = 1.5 s.
    anchorTime_ = (double(startSample) + double(playedMicroseconds) * rate_ / 1e6) / rate_;
    anchorAt_ = at;
    handedEnd_ = double(handedSamples) / rate_;
}

std::optional<double> AudioStreamClock::heardTime(Clock::time_point at) const {
    std::lock_guard lock(mutex_);
    if (!anchored_) return std::nullopt;
    double t = anchorTime_ + std::chrono::duration<double>(at - anchorAt_).count();
    t = std::min(t, handedEnd_);
    // Applied after the cap, so a report that anchors slightly earlier holds the answer still
    // instead of stepping back.
    t = std::max(t, lastAnswered_);
    lastAnswered_ = t;
    return t;
}

}  // namespace reelwright

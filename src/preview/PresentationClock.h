#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "preview/PlaybackEngine.h"

namespace reelwright {

/// The time of the recording being presented while playing: the sound's heard time while
/// the audio clock answers, otherwise CLOCK_MONOTONIC (`std::chrono::steady_clock`) run on
/// from where it was last set or heard. After `start`, the sound's answers count only once
/// one comes within half a second of the monotonic time: until the sound has followed the
/// jump, it may still tell where it was before. Thread-safe; the audio clock is asked
/// without any lock held.
class PresentationClock {
public:
    using Monotonic = std::chrono::steady_clock;

    void setAudio(std::shared_ptr<const AudioClock> audio);
    std::shared_ptr<const AudioClock> audio() const;

    /// Runs the clock from `time` now.
    void start(double time);

    /// The recording time now.
    double now() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const AudioClock> audio_;
    mutable double anchorTime_ = 0;
    mutable Monotonic::time_point anchor_ = Monotonic::now();
    mutable bool heard_ = false;  // the sound's answers count (since the last start)
};

}  // namespace reelwright

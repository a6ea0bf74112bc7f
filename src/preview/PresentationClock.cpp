/*
 * Tells the playing time from two sources: the sound's answer when there is a believable one, else
 * the steady clock counted from an anchor. Each accepted answer moves the anchor, so reading the
 * time also changes state.
 */
#include "preview/PresentationClock.h"

#include <cmath>

namespace reelwright {

namespace {
constexpr double trustedDistance = 0.5;  // seconds between the sound's answer and the monotonic time
double seconds(PresentationClock::Monotonic::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

void PresentationClock::setAudio(std::shared_ptr<const AudioClock> audio) {
    std::lock_guard lock(mutex_);
    audio_ = std::move(audio);
}

std::shared_ptr<const AudioClock> PresentationClock::audio() const {
    std::lock_guard lock(mutex_);
    return audio_;
}

void PresentationClock::start(double time) {
    std::lock_guard lock(mutex_);
    anchorTime_ = time;
    anchor_ = Monotonic::now();
    heard_ = false;
}

double PresentationClock::now() const {
    std::shared_ptr<const AudioClock> audio;
    {
        std::lock_guard lock(mutex_);
        audio = audio_;
    }
    const std::optional<double> heard = audio ? audio->heardTime() : std::nullopt;
    const Monotonic::time_point at = Monotonic::now();
    // The anchor is read only under this second lock, so if `start` ran meanwhile, the sound's
    // answer is tested against the new anchor.
    std::lock_guard lock(mutex_);
    const double monotonic = anchorTime_ + seconds(at - anchor_);
    if (!heard || !std::isfinite(*heard)) return monotonic;
    // After start(10), an answer of 4 is ignored; 10.3 against a monotonic 10.2 is accepted, and
    // later answers then skip this test until the next `start`.
    if (!heard_ && std::fabs(*heard - monotonic) > trustedDistance) return monotonic;
    heard_ = true;
    // Without answers later, the monotonic clock runs on from what was heard.
    anchorTime_ = *heard;
    anchor_ = at;
    return *heard;
}

}  // namespace reelwright

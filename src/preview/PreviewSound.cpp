#include "preview/PreviewSound.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace reelwright {

namespace {

InputSounds::TrackMixer makeMixer(const RecordingSession& session, double duration) {
    // The export's order: click hits, then key hits (see Renderer). The mixer keeps views of
    // the sounds only, so the hit lists may go once it is built.
    const std::vector<InputSounds::Hit> clicks = InputSounds::clickHits(session);
    const std::vector<InputSounds::Hit> keys = InputSounds::keyHits(session);
    const std::array<std::span<const InputSounds::Hit>, 2> layers = {clicks, keys};
    return InputSounds::TrackMixer(layers, duration);
}

float level(float v) {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

PreviewSound::PreviewSound(const RecordingSession& session, double duration)
    : mixer_(makeMixer(session, duration)) {}

void PreviewSound::mix(std::int64_t first, std::span<float> out) const {
    const std::array<float, 2> levels = {click_.load(std::memory_order_relaxed),
                                         key_.load(std::memory_order_relaxed)};
    mixer_.mix(first, out, levels);
}

void PreviewSound::setVolumes(float click, float key) {
    click_.store(level(click), std::memory_order_relaxed);
    key_.store(level(key), std::memory_order_relaxed);
}

std::int64_t PreviewSound::length() const {
    return mixer_.length();
}

}  // namespace reelwright

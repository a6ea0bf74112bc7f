/*
 * Forwards mixing to the sound mix and holds the levels in atomics, so a control thread can change
 * them while an audio thread mixes.
 */
#include "preview/PreviewSound.h"

#include <algorithm>
#include <cmath>

namespace reelwright {

namespace {

float level(float v) {
    // NaN is tested first because std::clamp would return it unchanged.
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

PreviewSound::PreviewSound(const RecordingSession& session, double duration,
                           std::shared_ptr<const std::vector<SoundBed>> beds)
    : mix_(session, duration, std::move(beds)) {}

void PreviewSound::mix(std::int64_t first, std::span<float> out) const {
    // The levels are read once per call, so one span is mixed at constant levels.
    mix_.mix(first, out, levels());
}

void PreviewSound::setVolumes(float click, float key) {
    // Each level is stored on its own: a mix running between the two stores can pair the new click
    // level with the old key level.
    click_.store(level(click), std::memory_order_relaxed);
    key_.store(level(key), std::memory_order_relaxed);
}

void PreviewSound::setLevels(const SoundLevels& levels) {
    setVolumes(levels.click, levels.key);
    narration_.store(level(levels.narration), std::memory_order_relaxed);
    desktop_.store(level(levels.desktop), std::memory_order_relaxed);
}

SoundLevels PreviewSound::levels() const {
    return {click_.load(std::memory_order_relaxed), key_.load(std::memory_order_relaxed),
            narration_.load(std::memory_order_relaxed), desktop_.load(std::memory_order_relaxed)};
}

std::int64_t PreviewSound::length() const {
    return mix_.length();
}

}  // namespace reelwright

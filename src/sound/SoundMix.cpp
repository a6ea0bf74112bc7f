/*
 * Mixes an output's sound from click and key hits with recorded beds added on top, for any span of
 * frames. The constructor fixes the hit mixer, the shared beds and the channel count; levels
 * arrive with each `mix` call, so changing a volume needs no rebuild. `mix` writes the hits as
 * mono, widens them to stereo if needed, adds the beds and clamps the sum.
 */
#include "sound/SoundMix.h"

#include <algorithm>
#include <array>

namespace reelwright {

namespace {

InputSounds::TrackMixer hitsOf(const RecordingSession& session, double duration) {
    // The mixer keeps views of the sounds only, so the hit lists may go once it is built.
    const std::vector<InputSounds::Hit> clicks = InputSounds::clickHits(session);
    const std::vector<InputSounds::Hit> keys = InputSounds::keyHits(session);
    // The order clicks, keys has to match `hitLevels` in `mix`, which pairs levels with layers by
    // index.
    const std::array<std::span<const InputSounds::Hit>, 2> layers = {clicks, keys};
    return InputSounds::TrackMixer(layers, duration);
}

int channelsOf(const std::shared_ptr<const std::vector<SoundBed>>& beds) {
    int channels = 1;
    if (beds)
        for (const SoundBed& bed : *beds) channels = std::max(channels, std::clamp(bed.channels, 1, 2));
    return channels;
}

}  // namespace

SoundLevels SoundLevels::of(const RenderSettings& s) {
    const auto volume = [](double v, bool muted) {
        // The negated test sends NaN, like zero and negative volumes, to 0; 1.5 becomes 1.
        return muted || !(v > 0) ? 0.0f : float(std::min(v, 1.0));
    };
    return {s.clickSounds ? 1.0f : 0.0f, s.keyboardSounds ? 1.0f : 0.0f, volume(s.narrationVolume, s.narrationMuted),
            volume(s.desktopVolume, s.desktopMuted)};
}

SoundMix::SoundMix(const RecordingSession& session, double duration, std::shared_ptr<const std::vector<SoundBed>> beds)
    : hits_(hitsOf(session, duration)), beds_(std::move(beds)), channels_(channelsOf(beds_)) {}

void SoundMix::mix(std::int64_t first, std::span<float> out, const SoundLevels& levels) const {
    const auto ch = static_cast<std::size_t>(channels_);
    const std::size_t frames = out.size() / ch;
    // Same order as the layers in `hitsOf`.
    const std::array<float, 2> hitLevels = {levels.click, levels.key};
    // The hits into the first `frames` samples, then spread over the channels from the back,
    // so that no frame is overwritten before it is read.
    hits_.mix(first, out.first(frames), hitLevels);
    if (ch == 2)
        for (std::size_t i = frames; i-- > 0;) out[2 * i] = out[2 * i + 1] = out[i];
    // The hits alone were already clamped by their mixer.
    if (!beds_) return;
    const std::int64_t end = std::min(first + std::int64_t(frames), length());
    for (const SoundBed& bed : *beds_) {
        const float level = bed.role == SoundBed::Role::narration ? levels.narration : levels.desktop;
        if (level == 0.0f) continue;
        const std::int64_t from = std::max<std::int64_t>(first, 0);
        // A bed shorter than the track simply stops contributing; one longer is cut at the track's
        // end.
        const std::int64_t to = std::min(end, bed.frames());
        const auto bedChannels = static_cast<std::size_t>(bed.channels);
        for (std::int64_t f = from; f < to; ++f) {
            const std::size_t o = std::size_t(f - first) * ch;
            const float* in = bed.samples.data() + std::size_t(f) * bedChannels;
            // A stereo bed makes the output stereo, so neither of its channels is ever dropped.
            for (std::size_t c = 0; c < ch; ++c) out[o + c] += level * in[bedChannels == 1 ? 0 : c];
        }
    }
    const std::int64_t from = std::max<std::int64_t>(first, 0);
    for (std::int64_t f = from; f < end; ++f)
        for (std::size_t c = 0; c < ch; ++c) {
            // Clamped once, after the last bed: 0.9 + 0.3 - 0.4 gives 0.8, where clamping after
            // each bed would give 0.6.
            float& v = out[std::size_t(f - first) * ch + c];
            v = std::clamp(v, -1.0f, 1.0f);
        }
}

}  // namespace reelwright

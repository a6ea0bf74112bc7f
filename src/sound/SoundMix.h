#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "model/RecordingSession.h"
#include "model/RenderSettings.h"
#include "sound/InputSounds.h"
#include "sound/SoundBed.h"

namespace reelwright {

/// The levels of the four sounds an output mixes: 0 leaves one out, 1 plays it as it is.
struct SoundLevels {
    float click = 1;
    float key = 1;
    float narration = 1;
    float desktop = 1;

    /// What the settings ask for: switches as 1 or 0, a muted track at 0.
    static SoundLevels of(const RenderSettings& settings);
    friend bool operator==(const SoundLevels&, const SoundLevels&) = default;
};

/// An output's whole sound track: the click and key sounds (`InputSounds::TrackMixer`, clicks
/// then keys) with the recorded tracks (`SoundBed`s) under them. The one mixing code of the
/// export and of the preview, so that both hear the same samples, bit for bit.
///
/// Frame i of channel c is the hits' sample i (clamped to [-1, 1]) plus, bed by bed in order,
/// level × the bed's sample (its only channel when mono), clamped again. Mono unless a bed
/// is stereo; the hits then play alike on both channels. Any span of it has the same samples
/// however the track is cut into spans.
///
/// Immutable once built; `mix` may run on any number of threads at once and allocates nothing.
class SoundMix {
public:
    /// The session's click and key hits on a track of `duration` seconds (see
    /// `InputSounds::TrackMixer`) over `beds` (may be null: none). Throws
    /// `std::invalid_argument` when `duration` is not finite.
    SoundMix(const RecordingSession& session, double duration,
             std::shared_ptr<const std::vector<SoundBed>> beds = nullptr);

    /// The track's length in frames: whole-part(max(duration, 0.1) × 48000).
    std::int64_t length() const { return hits_.length(); }
    int channels() const { return channels_; }
    bool hasBeds() const { return beds_ && !beds_->empty(); }
    const std::shared_ptr<const std::vector<SoundBed>>& beds() const { return beds_; }

    /// Frames `first` ... `first + out.size() / channels() - 1` (silence before 0 and past the
    /// end) into `out`, interleaved; `out.size()` is a whole number of frames.
    void mix(std::int64_t first, std::span<float> out, const SoundLevels& levels) const;

private:
    InputSounds::TrackMixer hits_;
    std::shared_ptr<const std::vector<SoundBed>> beds_;
    int channels_ = 1;
};

}  // namespace reelwright

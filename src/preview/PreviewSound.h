#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "model/RecordingSession.h"
#include "sound/SoundMix.h"

namespace reelwright {

/// The preview's sound: the click and key tracks of a recording over its recorded tracks
/// (narration, desktop sound), mixed on demand span by span in memory with the export's code
/// (`SoundMix`), so that at the same levels the preview's samples equal the export's sample
/// for sample (the export's hit list is the clicks, then the keys).
///
/// Each sound plays at its level (`setVolumes`, `setLevels`); a change applies to the next
/// span mixed, so it is heard within one audio buffer. Mono unless a recorded track is
/// stereo (`channels`), `InputSounds::sampleRate` frames per second.
/// `mix` may run on an audio thread while the levels are set from another: they are atomics,
/// nothing locks and `mix` allocates nothing.
class PreviewSound {
public:
    /// The session's click and key hits on a track of `duration` seconds (see
    /// `InputSounds::TrackMixer`) over `beds` (null: none). Throws `std::invalid_argument`
    /// when `duration` is not finite.
    PreviewSound(const RecordingSession& session, double duration,
                 std::shared_ptr<const std::vector<SoundBed>> beds = nullptr);

    /// Frames `first` ... `first + out.size() / channels() - 1` of the track (silence before
    /// 0 and past its end), interleaved, with the levels as they are when the call begins.
    void mix(std::int64_t first, std::span<float> out) const;

    /// The levels of the click track and of the key track: 1 (as exported) or 0 (off).
    /// Values in between scale a track; values outside [0, 1] are clamped, NaN counts as 0.
    void setVolumes(float click, float key);
    float clickVolume() const { return click_.load(); }
    float keyVolume() const { return key_.load(); }
    /// Every level at once, clamped as `setVolumes` clamps.
    void setLevels(const SoundLevels& levels);
    SoundLevels levels() const;

    /// The track's length in frames: whole-part(max(duration, 0.1) × 48000).
    std::int64_t length() const;
    int channels() const { return mix_.channels(); }
    /// The recorded tracks it plays (null or empty: none).
    const std::shared_ptr<const std::vector<SoundBed>>& beds() const { return mix_.beds(); }

private:
    SoundMix mix_;
    std::atomic<float> click_{1.0f};
    std::atomic<float> key_{1.0f};
    std::atomic<float> narration_{1.0f};
    std::atomic<float> desktop_{1.0f};
};

}  // namespace reelwright

#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "model/RecordingSession.h"
#include "sound/InputSounds.h"

namespace reelwright {

/// The preview's sound: the click track and the key track of a recording, mixed on demand
/// span by span in memory with the same code as the exported track
/// (`InputSounds::TrackMixer`), so that with both tracks on the preview's samples equal the
/// export's sample for sample (the export's hit list is the clicks, then the keys).
///
/// Each track plays at level 1 or 0 (`setVolumes`); a switch applies to the next span mixed,
/// so it is heard within one audio buffer. With a track off, a span is the other track's
/// hits alone, clamped. Mono, `InputSounds::sampleRate` per second.
/// `mix` may run on an audio thread while `setVolumes` is called from another: the levels
/// are atomics, nothing locks and `mix` allocates nothing.
class PreviewSound {
public:
    /// The session's click and key hits on a track of `duration` seconds (see
    /// `InputSounds::TrackMixer`). Throws `std::invalid_argument` when `duration` is not finite.
    PreviewSound(const RecordingSession& session, double duration);

    /// Samples `first` ... `first + out.size() - 1` of the track (silence before 0 and past
    /// its end), with the levels as they are when the call begins.
    void mix(std::int64_t first, std::span<float> out) const;

    /// The levels of the click track and of the key track: 1 (as exported) or 0 (off).
    /// Values in between scale a track; values outside [0, 1] are clamped, NaN counts as 0.
    void setVolumes(float click, float key);
    float clickVolume() const { return click_.load(); }
    float keyVolume() const { return key_.load(); }

    /// The track's length in samples: whole-part(max(duration, 0.1) × 48000).
    std::int64_t length() const;

private:
    InputSounds::TrackMixer mixer_;  ///< layer 0: the clicks, layer 1: the keys
    std::atomic<float> click_{1.0f};
    std::atomic<float> key_{1.0f};
};

}  // namespace reelwright

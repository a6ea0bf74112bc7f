#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <vector>

#include "edit/TimeMap.h"
#include "model/RecordingSession.h"
#include "model/RenderSettings.h"
#include "sound/SoundBed.h"

/// A recording's sound tracks (narration, desktop sound) laid on the output's sound axis.
///
/// Each output sample at output time t plays the track's sound of recording time r (t
/// itself, or the project's time map of t), which was captured at host time origin + r; the
/// track's timing file (`SoundTiming`) says which of its samples that is, drift included.
/// Reading the track at those fractional positions (cubic interpolation) resamples it onto
/// the output's 48 kHz, correcting the card's drift as it goes, so the sound stays within a
/// few milliseconds of the picture after any length.
///
/// Edits: what is cut is not heard. A sped-up piece plays its stretch of the track faster
/// at its own pitch (a voice resampled 2× faster is neither understandable nor pleasant), or
/// not at all with `RenderSettings::muteSpedUpSound`. `reduceNoise` runs the narration
/// through a denoiser first. Stateless; any thread.
namespace reelwright::RecordedSound {

/// A track's decoded sound and timing, as read from the recording folder once.
struct Source;

/// The playable tracks whose files are in `folder` (missing files are skipped: there is
/// nothing to play). Throws `MediaError` or `SoundError` naming the file when a track's files
/// are there but can't be read. Decodes each track whole (see `AudioFileReader`).
std::vector<std::shared_ptr<const Source>> read(const RecordingSession& session, const std::filesystem::path& folder);

/// The sources laid on an output of `frames` frames: one bed per source, mono or stereo as
/// recorded. `map`: the project's time map, null for the recording as it is. Only
/// `reduceNoise` and `muteSpedUpSound` of `settings` matter here (the volumes are the mix's).
/// Stops early, with what it has, when `stop` is requested.
std::vector<SoundBed> place(std::span<const std::shared_ptr<const Source>> sources, const RenderSettings& settings,
                            const TimeMap* map, std::int64_t frames, std::stop_token stop = {});

/// `read` then `place`, leaving out tracks the settings silence (muted or at volume 0), so
/// that an export of silent tracks is the export without them.
std::vector<SoundBed> beds(const RecordingSession& session, const std::filesystem::path& folder,
                           const RenderSettings& settings, const TimeMap* map, std::int64_t frames);

/// The narration's loudness along the recording, for drawing: the largest magnitude of its
/// (first) microphone track in each `step` seconds of recording time from 0 on; empty
/// without a readable one. Throws as `read` does.
std::vector<float> narrationPeaks(const RecordingSession& session, const std::filesystem::path& folder, double step);

/// `peaks` (as `narrationPeaks` gives them, `step` apart) seen along the output of `map` in
/// `count` equal buckets from 0 to its output duration: each bucket the largest peak of the
/// recording it shows (a sped-up piece shows its stretch squeezed, a cut none of it).
std::vector<float> peaksOnOutput(std::span<const float> peaks, double step, const TimeMap& map, std::size_t count);

/// Whether `settings` silences tracks of `kind`.
bool silenced(RecordedSoundTrack::Kind kind, const RenderSettings& settings);

}  // namespace reelwright::RecordedSound

#pragma once

#include <filesystem>
#include <vector>

#include "edit/TimeMap.h"
#include "model/RecordingSession.h"
#include "model/RenderSettings.h"
#include "sound/InputSounds.h"

/// A recording's sound tracks (narration, desktop sound) placed on the export's sound track.
///
/// Each output sample at output time t plays the track's sound of recording time r (t
/// itself, or the project's time map of t), which was captured at host time origin + r; the
/// track's timing file (`SoundTiming`) says which of its samples that is, drift included.
/// Reading the track at those fractional positions (cubic interpolation) resamples it onto
/// the output's 48 kHz, correcting the card's drift as it goes, so the sound stays within a
/// few milliseconds of the picture after any length.
///
/// Edits: what is cut is not heard; in a sped-up piece the recorded sound is muted (a voice
/// played 2× faster by resampling is neither understandable nor pleasant), while the click
/// and key sounds still play there. Stateless; any thread.
namespace reelwright::RecordedSound {

/// One bed per playable track whose files are in `folder` (missing files are skipped: there
/// is nothing to play), at the settings' narration or desktop volume (tracks at volume 0 are
/// left out). `map`: the project's time map, null for the recording as it is; borrowed, must
/// outlive the beds. Throws `MediaError` or `SoundError` naming the file when a track's files
/// are there but can't be read. Decodes each track whole (see `AudioFileReader`).
std::vector<InputSounds::Bed> beds(const RecordingSession& session, const std::filesystem::path& folder,
                                   const RenderSettings& settings, const TimeMap* map);

}  // namespace reelwright::RecordedSound

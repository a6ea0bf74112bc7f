#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "capture/SoundRecorder.h"
#include "model/RecordingSession.h"

/// The names of a recording's sound tracks in its folder, and the tracks a recording killed
/// before it could describe them left behind. Stateless; any thread.
namespace reelwright::SoundTrackFiles {

/// "microphone" or "desktop": the stem of the track's "<stem>.flac" and "<stem>.timing".
std::string stem(RecordedSoundTrack::Kind kind);

/// Every file name a recording's sound may use in `folder`, whether it exists or not.
std::vector<std::filesystem::path> all(const std::filesystem::path& folder);

/// The description's entry for a track the recorder finished: its files by name, how it
/// ended, and `origin`, the host time of the movie's first frame.
RecordedSoundTrack finished(RecordedSoundTrack::Kind kind, const std::string& source,
                            const SoundRecorder::Track& track, double origin);

/// The description's name for how a recorder's track ended.
RecordedSoundTrack::End endOf(SoundRecorder::End end);

/// The entry for a track that could not start, with the user's reason.
RecordedSoundTrack notStarted(RecordedSoundTrack::Kind kind, const std::string& source, const std::string& reason);

/// The tracks whose FLAC and timing files are both in `folder`, as a killed recording leaves
/// them (readable up to their last whole frame and mark), each ended `cutShort`; microphone
/// first.
std::vector<RecordedSoundTrack> leftBehind(const std::filesystem::path& folder, double origin);

}  // namespace reelwright::SoundTrackFiles

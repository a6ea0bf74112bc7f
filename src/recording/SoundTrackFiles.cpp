/*
 * Makes the entries a recording's description holds for its sound: tracks that finished, tracks
 * that could not start, and tracks an interrupted recording left on disk. File names are built
 * from the track's kind through stem, so all and leftBehind look for the same pairs. Entries hold
 * bare file names without the folder, and origin ties the sound to the movie's first frame.
 */
#include "recording/SoundTrackFiles.h"

#include <algorithm>
#include <cmath>

namespace reelwright::SoundTrackFiles {

namespace fs = std::filesystem;

namespace {

// The order here is the order of the results of all and leftBehind.
constexpr RecordedSoundTrack::Kind kinds[] = {RecordedSoundTrack::Kind::microphone, RecordedSoundTrack::Kind::desktop};

}  // namespace

RecordedSoundTrack::End endOf(SoundRecorder::End end) {
    switch (end) {
    case SoundRecorder::End::stopped: return RecordedSoundTrack::End::stopped;
    case SoundRecorder::End::sourceGone: return RecordedSoundTrack::End::sourceGone;
    case SoundRecorder::End::serverGone: return RecordedSoundTrack::End::serverGone;
    case SoundRecorder::End::writeFailed: return RecordedSoundTrack::End::writeFailed;
    }
    // Reached only by a value outside the enumerators; without a default case the compiler can
    // warn when a new one is added.
    return RecordedSoundTrack::End::stopped;
}

std::string stem(RecordedSoundTrack::Kind kind) { return std::string(soundKindText(kind)); }

std::vector<fs::path> all(const fs::path& folder) {
    std::vector<fs::path> files;
    for (RecordedSoundTrack::Kind kind : kinds) {
        files.push_back(folder / (stem(kind) + ".flac"));
        files.push_back(folder / (stem(kind) + ".timing"));
    }
    return files;
}

RecordedSoundTrack finished(RecordedSoundTrack::Kind kind, const std::string& source,
                            const SoundRecorder::Track& track, double origin) {
    RecordedSoundTrack entry;
    entry.kind = kind;
    entry.source = source;
    entry.file = track.audioFile.filename();
    entry.timing = track.timingFile.filename();
    entry.end = endOf(track.end);
    entry.reason = track.reason;
    entry.origin = origin;
    if (track.end != SoundRecorder::End::stopped) {
        // Where its last sample was captured, when the marks can say; else when it was seen to end.
        const double last = track.timing.hostTimeOf(double(track.samples));
        // Counted from the movie's first frame: with origin 100, a last sample at 112.5 gives
        // 12.5. A track that ended before that frame would come out negative, so it is held at 0.
        entry.endedEarly = std::max(0.0, (std::isfinite(last) ? last : track.endTime) - origin);
    }
    return entry;
}

RecordedSoundTrack notStarted(RecordedSoundTrack::Kind kind, const std::string& source, const std::string& reason) {
    RecordedSoundTrack entry;
    entry.kind = kind;
    entry.source = source;
    entry.end = RecordedSoundTrack::End::notStarted;
    entry.reason = reason;
    return entry;
}

std::vector<RecordedSoundTrack> leftBehind(const fs::path& folder, double origin) {
    std::vector<RecordedSoundTrack> found;
    for (RecordedSoundTrack::Kind kind : kinds) {
        const fs::path audio = stem(kind) + ".flac", timing = stem(kind) + ".timing";
        std::error_code ec;
        // Both files are required, so a track with only one of the pair is passed over. The file
        // names don't tell the source, so entry.source stays unset.
        if (!fs::is_regular_file(folder / audio, ec) || !fs::is_regular_file(folder / timing, ec)) continue;
        RecordedSoundTrack entry;
        entry.kind = kind;
        entry.file = audio;
        entry.timing = timing;
        entry.end = RecordedSoundTrack::End::cutShort;
        entry.reason = "The recording was interrupted; the sound ends where its file does.";
        entry.origin = origin;
        found.push_back(std::move(entry));
    }
    return found;
}

}  // namespace reelwright::SoundTrackFiles

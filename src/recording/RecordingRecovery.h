#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/RecordingSession.h"
#include "recording/RecordingJournal.h"

/// Rebuilding the description of recordings that a crash left without one, and opening
/// recording folders. Stateless; any thread, but one recovery of a folder at a time.
namespace reelwright::RecordingRecovery {

/// A recording whose "events.json" was rebuilt.
struct Recovered {
    std::filesystem::path folder;
    RecordingSession session;
};

/// The description of the movie `movie` from what a journal holds, as `makeSession` makes
/// it at a normal stop. The movie gives its pixel size (a movie cut short by a crash is
/// readable up to its last complete fragment). The first frame's host time is the journal's
/// when it got there; else it follows from the last frame point whose frame the movie still
/// holds (that frame's host time minus its time in the movie); else, with no frame point
/// either, it is the host time at which the capture had started, which the first frame
/// follows within a frame's interval. The sound tracks beside the movie are listed
/// (`SoundTrackFiles::leftBehind`), timed from that first frame. Throws when the movie can't be read or holds no frame.
RecordingSession sessionFrom(const RecordingJournal::Contents& journal, const std::filesystem::path& movie);

/// Whether `folder` was left by a crash: it holds a movie but no description, and no live
/// process is recording into it.
bool needsRecovery(const std::filesystem::path& folder);

/// Rebuilds `folder`'s "events.json" from its journal and movie, writes it atomically and
/// then renames the journal to `RecordingFolders::recoveredJournalName` (kept: the events'
/// only other copy). A journal recovered before serves when there is no live one. Without a journal (a crash in the moment between starting the
/// capture and writing it) the movie alone gives a description without events, at one
/// pixel per point. Throws with the reason when the movie can't be read or the file can't
/// be written; the folder is then left as it was.
RecordingSession recover(const std::filesystem::path& folder);

/// Whether `folder`'s description can be rebuilt from a journal (for a damaged "events.json"):
/// it holds a movie that opens with a video track (probed from its header, not decoded), a
/// journal, live or recovered, and no recording runs into it.
bool canRebuild(const std::filesystem::path& folder);

/// Rebuilds `folder`'s description from its journal as `recover` does, after moving a damaged
/// "events.json" aside to `RecordingFolders::damagedEventsName` (nothing is deleted). Throws
/// when `canRebuild` is false or the rebuild fails.
RecordingSession rebuild(const std::filesystem::path& folder);

/// Recovers every folder directly inside `recordings` that `needsRecovery`, in name order.
/// A folder that can't be recovered is skipped and left as it is. A missing `recordings`
/// folder gives an empty list.
std::vector<Recovered> recoverAll(const std::filesystem::path& recordings);

/// The description of the recording at `path`, as opening a recording reads it: `path` is a
/// recording folder or its "events.json". A folder left by a crash is recovered first. When
/// a "raw.mov" lies beside the description it is the session's movie, whatever the stored
/// path says, so a moved or copied folder still finds its video. Throws the decoder's or the
/// file system's error.
RecordingSession open(const std::filesystem::path& path);

/// A recording opened for showing or exporting: its description (as `open` gives it), the
/// folder it lives in, and its movie's length in seconds.
struct Opened {
    RecordingSession session;
    std::filesystem::path folder;
    double duration = 0;
};

/// `open`, then the movie's length from its header. Throws as `open` does, or the decoder's
/// error when the movie can't be read. A damaged description whose folder can rebuild it
/// (`canRebuild`) throws `RebuildableDamage`.
Opened openWithLength(const std::filesystem::path& path);

/// A description that can't be read, in a folder whose journal can rebuild it (`rebuild`).
class RebuildableDamage : public std::runtime_error {
public:
    RebuildableDamage(const std::string& what, std::filesystem::path folder)
        : std::runtime_error(what), folder_(std::move(folder)) {}
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

}  // namespace reelwright::RecordingRecovery

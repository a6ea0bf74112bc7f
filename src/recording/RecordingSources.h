#pragma once

#include <filesystem>
#include <vector>

#include "model/RecordingSession.h"

/// The files a recording is read from, and the check that keeps an output off them: a
/// recording's capture is the user's only copy of the take, and its description and journal
/// the only record of its events. Stateless; any thread.
namespace reelwright::RecordingSources {

/// Every file reading the recording at `opened` (a recording folder or its "events.json")
/// may touch: the description, `session`'s movie, the journal (live or recovered), the
/// pointer's pictures with their list and the edits ("project.json"). Files that do not exist are listed too.
std::vector<std::filesystem::path> of(const std::filesystem::path& opened, const RecordingSession& session);

/// Throws std::runtime_error with the user's sentence unless `destination` may be written:
/// it is none of `sources` nor a link to one, and where it exists it is a regular file
/// (a file is only ever replaced by renaming over it, which must never take a device's or a
/// folder's name). Nothing is touched either way.
void checkDestination(const std::filesystem::path& destination, const std::vector<std::filesystem::path>& sources);

}  // namespace reelwright::RecordingSources

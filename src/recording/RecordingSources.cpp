/*
 * Gathers the paths that belong to a recording and refuses an output destination that would
 * overwrite one of them. The list from `of` is what `checkDestination` expects as its sources; it
 * may hold duplicates, an empty path or files that do not exist, and the check copes with each of
 * these. Refusal is by exception, and neither function changes anything on disk.
 */
#include "edit/ProjectFile.h"
#include "recording/RecordingSources.h"

#include <stdexcept>
#include <string>

#include "recording/PointerPictureFiles.h"
#include "recording/RecordingFolders.h"
#include "recording/SoundTrackFiles.h"

namespace reelwright::RecordingSources {

namespace fs = std::filesystem;

std::vector<fs::path> of(const fs::path& opened, const RecordingSession& session) {
    std::error_code ec;
    const bool isFolder = fs::is_directory(opened, ec);
    // A bare name such as "events.json" has an empty parent, so "." stands in and the directory
    // scan below still has a folder to open.
    const fs::path folder = isFolder ? opened : (opened.parent_path().empty() ? fs::path(".") : opened.parent_path());
    std::vector<fs::path> sources = {
        isFolder ? folder / RecordingFolders::eventsName : opened,
        session.videoURL,
        folder / RecordingFolders::movieName,
        folder / RecordingFolders::journalName,
        folder / RecordingFolders::recoveredJournalName,
        folder / RecordingFolders::damagedEventsName,
        folder / PointerPictureFiles::listName,
        folder / ProjectFile::fileName,
    };
    // The sound a recording may have, and the files its description names (read through
    // the folder, whatever the names).
    for (fs::path& file : SoundTrackFiles::all(folder)) sources.push_back(std::move(file));
    for (const RecordedSoundTrack& track : session.soundTracks) {
        // Joining an empty name would add the folder itself as a source, hence the check.
        if (!track.file.empty()) sources.push_back(folder / track.file);
        if (!track.timing.empty()) sources.push_back(folder / track.timing);
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Matches at position 0 only: "pointer-3.png" is taken, "my-pointer-3.png" is not.
        const std::string name = it->path().filename().string();
        if (name.rfind("pointer-", 0) == 0) sources.push_back(it->path());
    }
    return sources;
}

void checkDestination(const fs::path& destination, const std::vector<fs::path>& sources) {
    std::error_code ec;
    const fs::file_status status = fs::status(destination, ec);
    if (!fs::exists(status)) {
        // A name that does not exist yet can still be one of the sources by its path (a
        // dangling link, or a source about to be made): compare the paths themselves.
        const fs::path target = fs::weakly_canonical(fs::absolute(destination), ec);
        for (const fs::path& source : sources) {
            std::error_code sourceError;
            if (!source.empty() && fs::weakly_canonical(fs::absolute(source), sourceError) == target && !sourceError)
                throw std::runtime_error("\"" + destination.string() + "\" is a file of the recording itself; "
                                         "choose another name for the output");
        }
        return;
    }
    for (const fs::path& source : sources) {
        std::error_code sourceError;
        // Compares file identity, not spelling, so a hard link or symbolic link to a source is
        // caught too. A source that does not exist sets only its own error and the loop goes on.
        if (!source.empty() && fs::equivalent(destination, source, sourceError) && !sourceError)
            throw std::runtime_error("\"" + destination.string() + "\" is a file of the recording itself (" +
                                     source.filename().string() + "); choose another name for the output");
    }
    // The status follows links: a link to a regular file passes, while a directory or device is
    // refused.
    if (!fs::is_regular_file(status))
        throw std::runtime_error("\"" + destination.string() + "\" exists and is not a regular file; "
                                 "choose another name for the output");
}

}  // namespace reelwright::RecordingSources

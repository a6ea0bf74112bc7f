#include "recording/RecordingRecovery.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "media/AVHandles.h"
#include "media/MovieReader.h"
#include "recording/MakeSession.h"
#include "recording/PointerPictureFiles.h"
#include "recording/RecordingFolders.h"
#include "recording/SoundTrackFiles.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace reelwright::RecordingRecovery {

namespace fs = std::filesystem;

namespace {

/// Presentation times of the movie's first video track in seconds, increasing, read from
/// its packets without decoding.
std::vector<double> frameTimes(const fs::path& movie) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, movie.c_str(), nullptr, nullptr) < 0) return {};
    std::vector<double> times;
    if (avformat_find_stream_info(raw, nullptr) >= 0) {
        const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video >= 0) {
            const double base = av_q2d(raw->streams[video]->time_base);
            AVPacket* packet = av_packet_alloc();
            while (packet && av_read_frame(raw, packet) >= 0) {
                if (packet->stream_index == video && packet->pts != AV_NOPTS_VALUE) times.push_back(double(packet->pts) * base);
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
        }
    }
    avformat_close_input(&raw);
    std::sort(times.begin(), times.end());
    return times;
}

double firstFrameTime(const RecordingJournal::Contents& journal, const fs::path& movie) {
    if (journal.firstFrameHostTime) return *journal.firstFrameHostTime;
    if (!journal.framePoints.empty()) {
        const std::vector<double> times = frameTimes(movie);
        for (auto p = journal.framePoints.rbegin(); p != journal.framePoints.rend(); ++p) {
            if (p->frames >= 1 && std::size_t(p->frames) <= times.size())
                return p->hostTime - (times[std::size_t(p->frames - 1)] - times.front());
        }
    }
    return journal.startedAt;
}

}  // namespace

RecordingSession sessionFrom(const RecordingJournal::Contents& journal, const fs::path& movie) {
    MovieReader reader(movie);
    if (!reader.next()) throw std::runtime_error("The movie " + movie.string() + " holds no picture.");
    ScreenRecorder::Result recorded;
    recorded.url = fs::absolute(movie).lexically_normal();
    recorded.width = reader.width();
    recorded.height = reader.height();
    recorded.firstFrameHostTime = firstFrameTime(journal, movie);
    ScreenRect frame = journal.screenFrame;
    // The monitor's frame must fit the movie's size: a damaged one (or none, without a
    // journal) would scale every position and the pointer's size out of all proportion.
    // X11 points are pixels; Wayland's scale is the journal's.
    auto fits = [&](double width) {
        const double ratio = double(recorded.width) / width;
        return std::isfinite(ratio) && ratio >= RecordingSession::minPixelsPerPoint &&
               ratio <= RecordingSession::maxPixelsPerPoint;
    };
    if (!(frame.width > 0) || !fits(frame.width) || !(frame.height > 0)) {
        const double scale = journal.scale > 0 && fits(recorded.width / journal.scale) ? journal.scale : 1;
        frame.width = recorded.width / scale;
        frame.height = recorded.height / scale;
    }
    RecordingSession session = makeSession(recorded, frame, journal.events);
    // A killed recording's sound lies beside its movie, timed on the same host clock.
    // with the tracks that never started, saying why, in the order a stopped recording lists them.
    session.soundTracks = journal.soundNotStarted;
    for (RecordedSoundTrack& track : SoundTrackFiles::leftBehind(recorded.url.parent_path(), recorded.firstFrameHostTime)) {
        // A track that had ended by itself before the crash says so, and where, rather than
        // that the crash cut it short.
        const auto ended = std::find_if(journal.soundEnded.begin(), journal.soundEnded.end(),
                                        [&](const RecordingJournal::SoundEnding& e) { return e.kind == track.kind; });
        if (ended != journal.soundEnded.end()) {
            track.end = ended->end;
            track.reason = ended->reason;
            track.endedEarly = std::max(0.0, ended->lastSampleTime - track.origin);
        }
        session.soundTracks.push_back(std::move(track));
    }
    std::stable_sort(session.soundTracks.begin(), session.soundTracks.end(),
                     [](const RecordedSoundTrack& a, const RecordedSoundTrack& b) { return a.kind < b.kind; });
    return session;
}

bool needsRecovery(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / RecordingFolders::movieName, ec) &&
           !fs::exists(folder / RecordingFolders::eventsName, ec) &&
           !RecordingJournal::inUse(folder / RecordingFolders::journalName);
}

RecordingSession recover(const fs::path& folder) {
    std::error_code ec;
    // A journal recovered before (the description was damaged since) serves as well.
    fs::path journalFile = folder / RecordingFolders::journalName;
    if (!fs::exists(fs::symlink_status(journalFile, ec)))
        journalFile = folder / RecordingFolders::recoveredJournalName;
    RecordingJournal::Contents contents;
    if (fs::exists(fs::symlink_status(journalFile, ec))) contents = RecordingJournal::read(journalFile);
    RecordingSession session = sessionFrom(contents, folder / RecordingFolders::movieName);
    session.save(folder / RecordingFolders::eventsName);
    // Kept, not deleted: it is the events' only other copy. Renamed, so the folder no longer
    // looks left by a crash.
    if (journalFile.filename() == RecordingFolders::journalName)
        fs::rename(journalFile, folder / RecordingFolders::recoveredJournalName, ec);
    return session;
}

bool canRebuild(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_regular_file(folder / RecordingFolders::movieName, ec) ||
        !(fs::is_regular_file(folder / RecordingFolders::journalName, ec) ||
          fs::is_regular_file(folder / RecordingFolders::recoveredJournalName, ec)) ||
        RecordingJournal::inUse(folder / RecordingFolders::journalName))
        return false;
    // A rebuild takes the movie's size and frame times: a movie that does not open as one
    // with a picture track would only fail it after the damaged description was moved aside.
    try {
        return MovieReader::probe(folder / RecordingFolders::movieName).hasVideo();
    } catch (const std::exception&) {
        return false;
    }
}

RecordingSession rebuild(const fs::path& folder) {
    if (!canRebuild(folder)) {
        // Said as it is: the movie's own reason when a journal is there but the movie does not open.
        std::error_code ec;
        const fs::path movie = folder / RecordingFolders::movieName;
        if (fs::is_regular_file(movie, ec) && (fs::is_regular_file(folder / RecordingFolders::journalName, ec) ||
                                               fs::is_regular_file(folder / RecordingFolders::recoveredJournalName, ec)))
            MovieReader::probe(movie);
        throw std::runtime_error("The recording in " + folder.string() + " has no journal to rebuild its description from.");
    }
    std::error_code ec;
    const fs::path events = folder / RecordingFolders::eventsName;
    if (fs::exists(fs::symlink_status(events, ec))) {
        fs::rename(events, folder / RecordingFolders::damagedEventsName, ec);
        if (ec) throw std::runtime_error("Could not move " + events.string() + " aside: " + ec.message());
    }
    return recover(folder);
}

std::vector<Recovered> recoverAll(const fs::path& recordings) {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator it(recordings, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && needsRecovery(it->path())) folders.push_back(it->path());
    std::sort(folders.begin(), folders.end());
    std::vector<Recovered> out;
    for (const fs::path& folder : folders) {
        try {
            out.push_back({folder, recover(folder)});
        } catch (const std::exception&) {
            // Left as it is: nothing was written, and the movie stays for the user to keep.
        }
    }
    return out;
}

RecordingSession open(const fs::path& path) {
    std::error_code ec;
    const bool isFolder = fs::is_directory(path, ec);
    const fs::path folder = isFolder ? path : path.parent_path();
    const fs::path events = isFolder ? path / RecordingFolders::eventsName : path;
    // The pointer's pictures first: a list that is refused must leave a crashed folder as it
    // was, not recovered.
    std::vector<PointerPicture> pointerPictures = PointerPictureFiles::load(folder.empty() ? fs::path(".") : folder);
    // A recovered description is the one just written: not read back (for a long take, that
    // would hold a second copy of every event while parsing).
    RecordingSession session =
        isFolder && needsRecovery(folder) ? recover(folder) : RecordingSession::load(events);
    const fs::path movie = (folder.empty() ? fs::path(".") : folder) / RecordingFolders::movieName;
    if (fs::exists(fs::symlink_status(movie, ec))) session.videoURL = fs::absolute(movie).lexically_normal();
    session.pointerPictures = std::move(pointerPictures);
    return session;
}

Opened openWithLength(const fs::path& path) {
    std::error_code ec;
    const bool isFolder = fs::is_directory(path, ec);
    Opened opened;
    opened.folder = fs::absolute(isFolder ? path / RecordingFolders::eventsName : path).parent_path();
    try {
        opened.session = open(path);
    } catch (const SessionDecodeError& damaged) {
        if (!canRebuild(opened.folder)) throw;
        throw RebuildableDamage(damaged.what(), opened.folder);
    }
    opened.duration = MovieReader::probe(opened.session.videoURL).duration;
    return opened;
}

}  // namespace reelwright::RecordingRecovery

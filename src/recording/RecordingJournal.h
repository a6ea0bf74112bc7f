#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/InputTracker.h"
#include "capture/MonitorLayout.h"
#include "model/RecordingSession.h"

namespace reelwright {

/// The crash journal of a running recording: an append-only text file in the recording
/// folder from which "events.json" can be rebuilt when the process dies before it writes it.
///
/// One record a line: a header, the recorded monitor's frame, the host time at which the
/// capture had started, the first frame's host time once it is known, now and then a
/// (frame count, host time) pair of the recorder, and every tracked event with its time,
/// position and, for keys, only the key's class; and each sound track that could not start,
/// or ended by itself mid-recording, with why (and where it ended), so that a recovered
/// recording still tells the user. Written lines reach the file on `flush`
/// (write and fdatasync); a line cut off by a crash is ignored when reading.
///
/// While a journal is open it holds an exclusive lock on its file, so that another
/// process can tell a live recording from one left by a crash (the kernel drops the lock
/// when the process dies, even by SIGKILL).
///
/// Threads: a journal is used by one thread at a time; `read` and `inUse` from any thread.
class RecordingJournal {
public:
    /// The recorder had written `frames` frames (1 is the first) when the last of them
    /// was grabbed at `hostTime`.
    struct FramePoint {
        std::int64_t frames = 0;
        double hostTime = 0;
    };

    /// A sound track that ended by itself while the recording went on.
    struct SoundEnding {
        RecordedSoundTrack::Kind kind = RecordedSoundTrack::Kind::microphone;
        RecordedSoundTrack::End end = RecordedSoundTrack::End::sourceGone;
        double lastSampleTime = 0;  ///< host time at which its last sample was captured
        std::string reason;
        friend bool operator==(const SoundEnding&, const SoundEnding&) = default;
    };

    /// What a journal holds.
    struct Contents {
        ScreenRect screenFrame;  ///< the recorded monitor, global points (y up)
        double scale = 1;        ///< the monitor's pixels per point (1 on X11)
        double startedAt = 0;    ///< host time right after the capture had started
        std::optional<double> firstFrameHostTime;
        std::vector<FramePoint> framePoints;  ///< in increasing order
        std::vector<InputTracker::RawEvent> events;  ///< in recorded order
        std::size_t damagedRecords = 0;  ///< records skipped as damaged (a cut-off last line is not counted)
        /// The sound tracks asked for that could not start, with why (`End::notStarted`).
        std::vector<RecordedSoundTrack> soundNotStarted;
        /// The sound tracks that ended mid-recording, in the order they did.
        std::vector<SoundEnding> soundEnded;
    };

    /// Creates (or replaces) the file, locks it and writes the header records, flushed.
    /// Throws std::runtime_error with the system's reason when the file can't be written.
    RecordingJournal(const std::filesystem::path& file, const ScreenRect& screenFrame, double scale,
                     double startedAt);
    /// Closes the file (and so drops the lock); the file stays.
    ~RecordingJournal();
    RecordingJournal(const RecordingJournal&) = delete;
    RecordingJournal& operator=(const RecordingJournal&) = delete;

    /// Queue records; they reach the file with the next `flush`.
    void firstFrame(double hostTime);
    void framePoint(const FramePoint& point);
    void append(const std::vector<InputTracker::RawEvent>& events);
    /// A sound track that was asked for and could not start; `reason` is kept to a line of
    /// at most 160 bytes.
    void soundNotStarted(RecordedSoundTrack::Kind kind, const std::string& source, const std::string& reason);
    /// A sound track that ended by itself (its source or server gone, its file unwritable);
    /// the reason is kept as for `soundNotStarted`.
    void soundEnded(const SoundEnding& ending);

    /// Writes the queued records and syncs them to the disk. Throws std::runtime_error when
    /// the write fails (disk full); what could not be written stays queued for the next try.
    void flush();

    const std::filesystem::path& file() const { return file_; }

    /// Reads a journal's complete records; a damaged record (or one with a value that is not
    /// finite) is skipped and counted, and reading goes on. Throws std::runtime_error when the
    /// file can't be read, is not a regular file, is larger than `InputFile::maxJournalBytes`,
    /// or does not start with a journal's header.
    static Contents read(const std::filesystem::path& file);

    /// Whether a live process holds the journal open (its recording is still running).
    static bool inUse(const std::filesystem::path& file);

private:
    std::filesystem::path file_;
    int fd_ = -1;
    std::string pending_;
};

}  // namespace reelwright

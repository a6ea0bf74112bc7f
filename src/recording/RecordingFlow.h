#pragma once

#include <atomic>
#include <limits>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "capture/InputTracker.h"
#include "capture/ScreenRecorder.h"
#include "capture/SoundRecorder.h"
#include "model/RecordingSession.h"
#include "recording/CaptureBackend.h"
#include "recording/RecordingJournal.h"

namespace reelwright {

/// Making one recording at a time into a folder of its own: "raw.mov" from the screen
/// recorder, the input tracker's events, the chosen sound sources (narration, desktop sound)
/// as "<stem>.flac" + "<stem>.timing" (`SoundTrackFiles`), a crash journal while it runs, and
/// "events.json" at the end.
///
/// Sound never stops a recording: a source that is missing at the start, or no sound server
/// at all, leaves that track out with its reason; a source that goes away mid-recording ends
/// its track there, with its reason; the screen and the other tracks go on. The description
/// lists every track asked for, with how it ended. The windowed application and `--record` both record through this class.
///
/// Threads: `start`, `stop` and `discard` are called from one controlling thread (or several,
/// one after the other, never at once); each blocks for up to a few seconds, so a windowed
/// caller runs them off its GUI thread. `isRecording`, `folder` and `health` may be called
/// from any thread at any time, `count` from any thread while no `start`, `stop` or
/// `discard` is under way. A thread of the flow's own writes the journal while recording.
class RecordingFlow {
public:
    /// Which sound to record beside the screen. A plain value.
    struct Sound {
        /// The microphone's source name; empty for the server's default input; nothing for none.
        std::optional<std::string> microphone;
        bool desktop = false;  ///< the sound of the default output (its monitor)
        SoundRecorder::Settings settings = {};  ///< rate, marks and the longest wait for the server
        bool wanted() const { return microphone || desktop; }
    };

    struct Options {
        ScreenRecorder::Options recorder;  ///< by default every window of this process is left out
        InputTracker::Options tracker;     ///< likewise for input
        /// Where to capture from; by default what the session is (`CaptureBackends::current`).
        std::optional<CaptureBackend> backend;
        /// Where the portal keeps the user's approval; by default the user's config folder.
        std::filesystem::path restoreTokenFile;
        double journalInterval = 0.5;      ///< seconds between journal flushes (at most 1)
        Sound sound;                       ///< none by default
    };

    /// What a successful `stop` gives.
    struct Finished {
        RecordingSession session;      ///< as written to "events.json"
        std::filesystem::path folder;  ///< the recording folder, absolute
        /// Sample frames of the sound tracks that the server lost on the way (overruns of a
        /// stalled recorder), in the files as silence so that the rest keeps its time.
        std::int64_t soundSamplesLost = 0;
    };

    RecordingFlow();
    explicit RecordingFlow(Options options);
    /// A recording still running is ended without a description; its journal stays, so
    /// the folder is recovered like one left by a crash.
    ~RecordingFlow();
    RecordingFlow(const RecordingFlow&) = delete;
    RecordingFlow& operator=(const RecordingFlow&) = delete;

    /// Creates `folder` (the recording folder itself, with any missing parents), starts the
    /// screen recorder on the monitor under the pointer into `folder`/"raw.mov", then the sound
    /// recorders of `Options::sound` (waiting at most their timeout for the server), writes the
    /// journal and starts the input tracker. Throws, with the text the user sees: the file
    /// system's error when the folder can't be created or the journal written; the
    /// recorder's errors ("Could not find a display to record.", "Video writer failed: …").
    /// A failed start leaves the folder and whatever was created in it on disk, but no
    /// movie or journal. Throws std::logic_error while a recording runs.
    void start(const std::filesystem::path& folder);
    /// The sound the next `start` records (`Options::sound` until then). Between
    /// recordings, from the controlling thread.
    void setSound(Sound sound) { options_.sound = std::move(sound); }

    /// Stops tracking and capture, makes the session (`makeSession`), writes "events.json"
    /// atomically and deletes the journal. Throws the recorder's error when the capture
    /// failed; if the movie still holds frames (the writer failed part way) "events.json" is
    /// nevertheless written first, so what was recorded can be opened. A failure to write
    /// "events.json" throws the file system's error and keeps the journal. When the movie
    /// was deleted while recording (its folder removed), throws std::runtime_error
    /// "The recording was lost: … was deleted while recording." and writes nothing. Throws
    /// std::logic_error when no recording runs. Key presses at or after host time `keysUntil`
    /// (seconds, `HostClock`) are left out: the keys that asked for the stop are no part of
    /// the recording.
    Finished stop(double keysUntil = std::numeric_limits<double>::infinity());

    /// Stops tracking and capture and deletes the recording folder with all in it; every
    /// failure is ignored. Does nothing when no recording runs.
    void discard();

    bool isRecording() const { return running_; }
    /// The folder of the running or last recording (absolute); nothing before the first start.
    std::optional<std::filesystem::path> folder() const;
    /// The recorder's health while recording (e.g. a writer failure to show at once).
    ScreenRecorder::Health health() const { return recorder_->health(); }
    /// Events of a kind tracked so far in this recording.
    std::size_t count(InputTracker::Kind kind) const { return tracker_->count(kind); }
    /// Where this flow captures from.
    CaptureBackend backend() const { return backend_; }
    /// Whether clicks and keys are being received while recording.
    bool listening() const { return tracker_->listening(); }
    /// The sound tracks of the running recording that ended or never started, with their
    /// reasons (origin 0 until the stop); for a caller to tell the user at once. From the
    /// controlling thread, between `start` and `stop`.
    std::vector<RecordedSoundTrack> soundProblems() const;

private:
    /// The screen cast's pointer pictures, timed from the movie's first frame.
    std::vector<PointerPicture> pointerPictures(double firstFrameHostTime) const;
    /// Keeps where the presses landed, told by the recorder's `damage`, as the folder's
    /// typing (`TypingCache`) when it tells enough (`DamageTyping::telling`); nothing without
    /// presses, and nothing on failure.
    static void saveTypingFromDamage(const RecordingSession& session, const ScreenDamage& damage,
                                     double firstFrameHostTime, const std::filesystem::path& folder);
    void journalLoop(std::stop_token stop);
    void journalStep();
    RecordingJournal::FramePoint settledFramePoint() const;
    void noteFrames(const RecordingJournal::FramePoint& point);
    /// Journals each sound track that has ended by itself since the last step.
    void noteSoundEnds();
    void endJournal();
    void startSound(const std::filesystem::path& folder);
    /// Stops every sound recorder; the tracks for the description, timed from `origin`.
    std::vector<RecordedSoundTrack> stopSound(double origin);
    std::int64_t soundSamplesLost_ = 0;  ///< by the last `stopSound`

    /// One sound track asked for: its recorder while it runs, or why it could not start.
    struct SoundTake {
        RecordedSoundTrack::Kind kind;
        std::string source;
        std::unique_ptr<SoundRecorder> recorder;
        std::string reason;
        bool endJournaled = false;  ///< its ending is in the journal (the journal's thread's)
    };

    Options options_;
    CaptureBackend backend_;
    std::unique_ptr<ScreenRecorder> recorder_;
    std::unique_ptr<InputTracker> tracker_;
    std::shared_ptr<CursorFeed> cursor_;  ///< the screen cast's pointer (Wayland); null on X11
    std::unique_ptr<RecordingJournal> journal_;
    std::vector<SoundTake> sounds_;  ///< changed by `start`, `stop` and `discard` only
    // What the journal holds so far, mirrored but for the events: the tracker keeps those.
    RecordingJournal::Contents written_;
    std::size_t eventsWritten_ = 0;
    std::int64_t lastFrames_ = 0;
    std::mutex wakeMutex_;
    std::condition_variable_any wake_;
    std::jthread journalThread_;  // declared last but two: joined before the parts it reads go
    std::atomic<bool> running_{false};
    mutable std::mutex folderMutex_;  // guards `folder_`
    std::optional<std::filesystem::path> folder_;
};

}  // namespace reelwright

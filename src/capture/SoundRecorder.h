#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/SoundSource.h"
#include "capture/SoundTiming.h"

namespace reelwright {

class PulseConnection;

/// Records one sound source (a microphone, or the desktop's sound through an output's
/// monitor) into the recording folder as it arrives, as two files that are always readable:
///
/// - `<stem>.flac`: 16-bit FLAC at `Settings::sampleRate`, mono or stereo as the source is
///   (more channels are mixed down to two by the server). Every 96 ms frame reaches the file
///   when it is made (see FlacFileWriter), so a recorder killed with SIGKILL loses about a
///   tenth of a second.
/// - `<stem>.timing`: the header line "reelwright-sound-timing 1 rate <rate>", then one line
///   "<sample index> <arrival> <latency>" every `Settings::markInterval`, each written at
///   once: when that sample arrived on the host clock (HostClock, the clock of frames and
///   input events) and the server's latency then, in seconds. `SoundTiming` reads it back
///   and maps any sample to its capture time on the host clock, drift included, to
///   resample by.
///
/// Holes the server reports (an overrun) become silence, so sample counts stay true to time;
/// so does what a source still holds back at the stop (a monitor that hands its sound over in
/// blocks of seconds), filled in by the clock.
/// A source that goes away mid-recording (unplugged, its module unloaded, the server gone)
/// ends this track, complete and readable, with a reason (`ended`); the recording it belongs
/// to goes on. The stream never moves to another source by itself.
///
/// Samples arrive and are written on the connection's event thread; the member functions
/// may be called from any one thread. Destroying a recorder stops it.
class SoundRecorder {
public:
    struct Settings {
        int sampleRate = 48000;                                ///< samples per second, per channel
        std::chrono::milliseconds timeout{3000};               ///< for connecting and opening the stream
        std::chrono::milliseconds markInterval{500};           ///< between two timing marks
        std::chrono::milliseconds fragment{20};                ///< how often the server delivers samples
    };

    /// How a track ended.
    enum class End { stopped, sourceGone, serverGone, writeFailed };

    /// A finished track.
    struct Track {
        std::filesystem::path audioFile;   ///< `<stem>.flac`
        std::filesystem::path timingFile;  ///< `<stem>.timing`
        std::int64_t samples = 0;          ///< sample frames written (one per channel)
        int channels = 1;
        End end = End::stopped;
        std::string reason;                ///< for the user, empty when stopped: "The sound source “…” is gone."
        double endTime = 0;                ///< host time at which it ended (was stopped, or noticed its source gone)
        std::int64_t lostSamples = 0;      ///< sample frames the server lost (overruns), written as silence
        SoundTiming timing{48000, {}};     ///< the marks taken; `timing.startTime()` is the track's start
    };

    /// Starts recording `source` into `folder`/`stem`.flac and `stem`.timing (replaced when
    /// there). Throws `SoundError` (noServer, noSuchSource, failed) or `MediaError` (the
    /// files can't be made); never waits longer than `settings.timeout` for the server.
    SoundRecorder(const SoundSource& source, const std::filesystem::path& folder, const std::string& stem,
                  Settings settings);
    SoundRecorder(const SoundSource& source, const std::filesystem::path& folder, const std::string& stem)
        : SoundRecorder(source, folder, stem, Settings{}) {}
    ~SoundRecorder();
    SoundRecorder(const SoundRecorder&) = delete;
    SoundRecorder& operator=(const SoundRecorder&) = delete;

    /// Sample frames written so far.
    std::int64_t samples() const;
    /// How the track ended if it already has (the source went away, say); nothing while it records.
    std::optional<End> ended() const;

    /// Where a track that ended stopped: how and why, and the host time at which its last
    /// sample was captured (by its marks; when it was seen to end without any).
    struct Ending {
        End end = End::stopped;
        std::string reason;
        double lastSampleTime = 0;
    };
    /// The track's ending once it has ended; nothing while it records.
    std::optional<Ending> ending() const;

    /// Ends the track (if it has not ended by itself) and completes its files. Call once.
    Track stop();

private:
    struct State;  ///< what the event thread's callbacks share with the caller, under the loop's lock

    std::unique_ptr<PulseConnection> connection_;  ///< outlives `state_`, whose stream it runs
    std::unique_ptr<State> state_;
};

}  // namespace reelwright

#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/MonitorLayout.h"
#include "capture/OwnWindows.h"
#include "capture/RecorderError.h"
#include "media/MovieWriter.h"

namespace reelwright {

/// Records the monitor under the pointer into a QuickTime movie ("raw.mov") on X11.
///
/// Only changed frames are captured (DAMAGE), at most one in each 1/60 s, through
/// MIT-SHM (plain image requests when the server has none), each stamped on the host
/// clock (`HostClock::now`) when it is grabbed. The pointer is never in a frame, and
/// neither are this program's own windows: the recording shows what lies beneath them.
/// Converted frames wait for the H.264 encoder in a queue of at most 6; a change that
/// finds no room is dropped and counted, never queued without bound, and the screen's
/// latest state is still written once there is room. The movie is written
/// fragmented, so a crash loses at most its last two seconds.
///
/// Threads: `start`, `stop` and `setOwnWindows` are called from one controlling
/// thread; `health` and `screenFrame` from any thread. Grabbing, colour conversion
/// and encoding run on three threads of the recorder's own, started by `start` and
/// joined by `stop`.
class ScreenRecorder {
public:
    /// What `stop` returns.
    struct Result {
        std::filesystem::path url;      ///< the finished movie (the path given to `start`)
        int width = 0;                  ///< movie pixels
        int height = 0;
        double firstFrameHostTime = 0;  ///< host clock, seconds: when the first frame was grabbed
    };

    /// How the running recording is doing, for showing a failing writer at once.
    struct Health {
        bool capturing = false;            ///< frames are still being captured
        std::int64_t framesWritten = 0;
        std::int64_t framesDropped = 0;    ///< changed frames the encoder had no room for
        std::optional<double> lastFrameTime;  ///< host time of the last frame written
        std::string failure;               ///< the writer's error text, once it failed
    };

    struct Options {
        std::string display;   ///< X display name; empty: $DISPLAY
        /// Windows kept out of the recording; by default every window of this process.
        OwnWindows own{{}, ::getpid()};
        bool sharedMemory = true;  ///< use MIT-SHM when the server has it
        int maxFrameRate = 60;
        std::string preset = "ultrafast";  ///< x264 preset: real time on two cores
        std::string tune = "zerolatency";
    };

    ScreenRecorder();
    explicit ScreenRecorder(Options options);
    /// Ends a running recording; its file stays as written.
    ~ScreenRecorder();
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    /// Chooses the monitor under the pointer (the first RandR monitor holding it,
    /// else the primary), replaces the file `to` with a new movie of that monitor's
    /// size made even, and starts capturing. Throws `RecorderError::noDisplay` when
    /// there is no X server or monitor, `RecorderError::writerFailed` when the movie
    /// can't be created, std::runtime_error for a display it can't read, and
    /// std::logic_error when a recording is already running.
    void start(const std::filesystem::path& to);

    /// Stops capturing and finishes the movie so that it lasts until now (or until
    /// capture ended, if the display went away first); the last frame stays on screen
    /// when nothing changed at the end. Throws `RecorderError::noFrames` when no frame
    /// was written (the file is removed) and `writerFailed` when the writer failed.
    /// Returns within a few seconds even when the X server has stopped answering.
    Result stop();

    /// The recorded monitor in global screen points (origin at the bottom-left of the
    /// primary monitor, y up); all zero before the first `start`, then kept until the next.
    ScreenRect screenFrame() const;

    Health health() const;

    /// Replaces the windows kept out of the recording, also while recording.
    void setOwnWindows(OwnWindows own);

    /// `n` rounded down to an even number (1365 becomes 1364).
    static int evenDown(int n) { return n - (n & 1); }
    /// max(10,000,000, width × height × 6) bit/s.
    static std::int64_t averageBitRate(int width, int height) {
        return MovieWriterSettings::capture(width, height).averageBitRate;
    }

private:
    struct Stats;
    struct Recording;
    Options options_;
    std::unique_ptr<Recording> recording_;
    mutable std::mutex stateMutex_;  // guards `stats_` and `screenFrame_`
    std::shared_ptr<Stats> stats_;
    ScreenRect screenFrame_;
};

}  // namespace reelwright

#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/CaptureEncoder.h"
#include "capture/MonitorLayout.h"
#include "capture/OwnWindows.h"
#include "capture/RecorderError.h"
#include "media/MovieWriter.h"
#include "typing/ScreenDamage.h"

namespace reelwright {

/// Records one monitor into a QuickTime movie ("raw.mov"): frames only when the screen
/// changes, at most 60 a second, each stamped on the host clock (`HostClock::now`), the
/// pointer never in a frame, written fragmented so that a crash loses at most the last two
/// seconds. The X11 recorder and the Wayland (portal) recorder implement it; both encode
/// through `CaptureEncoder`, so their movies are alike.
///
/// Threads: `start`, `stop` and `setOwnWindows` are called from one controlling thread;
/// `health` and `screenFrame` from any thread.
class ScreenRecorder {
public:
    /// What `stop` returns.
    struct Result {
        std::filesystem::path url;      ///< the finished movie (the path given to `start`)
        int width = 0;                  ///< movie pixels
        int height = 0;
        double firstFrameHostTime = 0;  ///< host clock, seconds: the time of the movie's first frame
    };

    /// How the running recording is doing, for showing a failing writer at once.
    struct Health {
        bool capturing = false;            ///< frames are still being captured
        std::int64_t framesSeen = 0;       ///< changed frames the screen offered
        std::int64_t framesWritten = 0;
        std::int64_t framesDropped = 0;    ///< changed frames the encoder had no room for
        std::optional<double> lastFrameTime;  ///< host time of the last frame written
        std::string failure;               ///< the writer's error text, once it failed

        /// The figures of `stats` (none: all zero).
        static Health of(const CaptureStats* stats);
    };

    /// What every recorder takes.
    struct Options {
        std::string display;   ///< X display name; empty: $DISPLAY (X11 only)
        /// Windows kept out of the recording; by default every window of this process (X11
        /// only: a Wayland screen cast can't leave windows out).
        OwnWindows own{{}, ::getpid()};
        bool sharedMemory = true;  ///< use MIT-SHM when the X server has it
        int maxFrameRate = 60;
        std::string preset = "ultrafast";  ///< x264 preset: real time on two cores
        std::string tune = "zerolatency";
    };

    virtual ~ScreenRecorder() = default;

    /// Chooses the monitor to record, replaces the file `to` with a new movie of that
    /// monitor's size made even, and starts capturing. Throws `RecorderError::noDisplay`
    /// when there is nothing to record, `RecorderError::writerFailed` when the movie can't
    /// be created, `RecorderError::permissionDenied` when the desktop refused, and
    /// std::logic_error when a recording is already running.
    virtual void start(const std::filesystem::path& to) = 0;

    /// Stops capturing and finishes the movie so that it lasts until now (or until capture
    /// ended, if the screen went away first); the last frame stays on screen when nothing
    /// changed at the end. Throws `RecorderError::noFrames` when no frame was written (the
    /// file is removed) and `writerFailed` when the writer failed.
    virtual Result stop() = 0;

    /// What the display server reported as changed during the recording `stop` ended (X11
    /// DAMAGE, PipeWire's video damage), handed over once; nothing where it reports none.
    virtual std::optional<ScreenDamage> takeDamage() { return std::nullopt; }

    /// The recorded monitor in global screen points (origin at the bottom-left of the
    /// primary monitor, y up); all zero before the first `start`, then kept until the next.
    ScreenRect screenFrame() const;

    Health health() const;

    /// Replaces the windows kept out of the recording, also while recording.
    virtual void setOwnWindows(OwnWindows own) = 0;

    /// `n` rounded down to an even number (1365 becomes 1364).
    static int evenDown(int n) { return n - (n & 1); }
    /// max(10,000,000, width × height × 6) bit/s.
    static std::int64_t averageBitRate(int width, int height) {
        return MovieWriterSettings::capture(width, height).averageBitRate;
    }

protected:
    /// What `start` learned, for `screenFrame` and `health` readers on any thread.
    void publishScreenFrame(const ScreenRect& frame);
    void publishStats(std::shared_ptr<CaptureStats> stats);

private:
    mutable std::mutex stateMutex_;  // guards `stats_` and `screenFrame_`
    std::shared_ptr<CaptureStats> stats_;
    ScreenRect screenFrame_;
};

}  // namespace reelwright

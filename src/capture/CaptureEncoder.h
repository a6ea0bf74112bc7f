#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/MovieWriter.h"

namespace reelwright {

/// Counters of one recording, shared with health readers on any thread.
struct CaptureStats {
    std::atomic<std::int64_t> seen{0};     ///< changed frames the source offered
    std::atomic<std::int64_t> written{0};
    std::atomic<std::int64_t> dropped{0};
    std::atomic<double> lastFrameTime;   ///< host time of the last frame written; NaN before
    std::atomic<double> captureEnd;      ///< host time capture ended early; NaN while it runs
    std::atomic<bool> stopped{false};
    mutable std::mutex mutex;  // guards `failure`
    std::string failure;

    CaptureStats();
};

/// The half of screen capture that every frame source shares: screen images (32-bit B,G,R,x
/// rows in a few numbered buffers the source owns) are converted to the movie's 4:2:0 on one
/// thread and encoded on another, through a queue of at most 6 converted frames. A source
/// that finds no free image drops the change and counts it; nothing queues without bound.
/// When no frame comes for a second (a still screen) the last picture is written again and
/// the pending fragment written out, so a crash loses at most about two seconds of the
/// recording however little the screen changes.
///
/// Threads: the source's capture thread calls `acquire`, `submit`, `release`, `countDropped`
/// and `endCapture`; one controlling thread calls `run` and `finish`.
class CaptureEncoder {
public:
    /// One screen image buffer, owned by the source.
    struct Image {
        std::uint8_t* pixels = nullptr;
        std::ptrdiff_t stride = 0;
    };

    /// What a finished movie is.
    struct Finished {
        std::filesystem::path url;
        int width = 0;
        int height = 0;
        double firstFrameHostTime = 0;
    };

    /// `onFailure` runs once on an encoding thread when the writer fails, so the source stops
    /// capturing at once.
    CaptureEncoder(std::filesystem::path url, std::unique_ptr<MovieWriter> writer, int width, int height,
                   std::vector<Image> images, std::function<void()> onFailure);
    /// Ends the threads; a movie with frames keeps what its fragments hold.
    ~CaptureEncoder();
    CaptureEncoder(const CaptureEncoder&) = delete;
    CaptureEncoder& operator=(const CaptureEncoder&) = delete;

    /// Replaces `url` with a capture movie of `width` × `height`; throws
    /// `RecorderError::writerFailed` when it can't be created (no file is left).
    static std::unique_ptr<MovieWriter> createMovie(const std::filesystem::path& url, int width, int height,
                                                    int frameRate, const std::string& preset,
                                                    const std::string& tune);

    /// Starts the conversion and encoding threads.
    void run();

    /// A free image to fill, or -1 when every image is busy (the caller drops the change).
    int acquire();
    /// Gives back an image that was not filled.
    void release(int image);
    /// Hands a filled image on, stamped with its host time.
    void submit(int image, double time);
    void countDropped() { ++stats_->dropped; }
    /// A changed frame came from the screen (to be written, dropped or merged into a later one).
    void countSeen() { ++stats_->seen; }
    /// Capture ended before `finish`: logged with the reason, and the movie ends here.
    void endCapture(const std::string& why);
    /// Capture ended normally now (the movie still lasts until `finish`).
    void noteCaptureEnded();
    bool failed() const { return writerFailed_; }
    const Image& image(int index) const { return images_[std::size_t(index)]; }
    int imageCount() const { return int(images_.size()); }
    const std::shared_ptr<CaptureStats>& stats() const { return stats_; }

    /// After the source stopped submitting: writes what was submitted and finishes the movie
    /// so that it lasts until now, or until capture ended early. Throws
    /// `RecorderError::writerFailed` when the writer failed (what was written stays) and
    /// `noFrames` when no frame was written (the file is removed).
    Finished finish();

    /// The log line of a stream that stopped: "Reelwright: stream stopped with error: " + why,
    /// to standard error and the system log.
    static void logStreamStopped(const std::string& why);

private:
    void convertLoop();
    void encodeLoop();
    void fail(const std::string& why);
    void halt();

    struct Submitted {
        int image = -1;
        double time = 0;
    };
    struct Queued {
        MovieWriter::Frame frame;
        double time = 0;
    };

    std::filesystem::path url_;
    std::unique_ptr<MovieWriter> writer_;
    int width_;
    int height_;
    std::vector<Image> images_;
    std::function<void()> onFailure_;
    std::shared_ptr<CaptureStats> stats_ = std::make_shared<CaptureStats>();

    std::thread convert_;
    std::thread encode_;
    // Guards the free images, both queues and the done flags.
    std::mutex mutex_;
    std::condition_variable converterWake_;  // an image was submitted, or capture ended
    std::condition_variable room_;           // the encoder took a frame
    std::condition_variable wake_;           // a frame was converted, or conversion ended
    std::vector<int> freeImages_;
    std::deque<Submitted> submitted_;
    std::deque<Queued> queue_;  // at most 6 frames
    bool submitDone_ = false;
    bool convertDone_ = false;
    bool halted_ = false;
    std::atomic<bool> writerFailed_{false};
    std::optional<double> firstFrameTime_;  // encoder thread until joined
    std::optional<MovieWriter::Frame> held_;  // the last picture written; encoder thread
};

}  // namespace reelwright

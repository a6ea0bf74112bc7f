#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "preview/DecodeAhead.h"
#include "preview/PlaybackEngine.h"
#include "preview/PresentationClock.h"
#include "preview/Transport.h"

namespace reelwright {

/// A frame composed while playing, waiting for its time.
struct TimedFrame {
    std::shared_ptr<const PreviewFrame> frame;
    VideoFrame source;       ///< the captured picture it shows
    std::uint64_t epoch = 0;  ///< the `Transport::playEpoch` it was composed for
};

/// What the player's threads share: the callers' (the GUI's), the composer thread's and the
/// presenter thread's. Members below `mutex` are guarded by it; the others are fixed at
/// construction or thread-safe themselves. Times are output seconds (the timeline's map gives
/// the recording's).
struct PlaybackState {
    /// Opens the movie (throws as `DecodeAhead` does), decoding up to `decodedAhead`
    /// pictures ahead. Nothing else is checked here.
    PlaybackState(const std::filesystem::path& movie, double duration, int fps,
                  std::shared_ptr<const FrameComposer> composer, PlaybackEngine::Listener listener,
                  std::size_t decodedAhead, std::shared_ptr<const TimeMap> map = nullptr);

    /// Something was asked: waits for pictures give up, and every thread looks again.
    void touch() {
        changes.fetch_add(1);
        composerWake.notify_all();
        presenterWake.notify_all();
        decoder.wake();
    }
    /// The engine can't go on (an error on one of its threads).
    void fail() {
        {
            std::lock_guard lock(mutex);
            failed = true;
        }
        settled.notify_all();
    }
    double frameTime(std::int64_t i) const { return double(i) / double(fps); }
    /// Plays an output of `duration` seconds through `map` from now on; under `mutex`.
    void setTimeline(double duration, std::shared_ptr<const TimeMap> map);

    const int fps;
    const PlaybackEngine::Listener listener;
    DecodeAhead decoder;
    PresentationClock clock;
    std::atomic<std::uint64_t> changes{0};  ///< every request: wakes waits for pictures
    std::atomic<bool> halt{false};          ///< the engine is being destroyed
    /// Frames the presenter dropped as late: the composer then aims further ahead.
    std::atomic<std::uint64_t> presentationDrops{0};

    mutable std::mutex mutex;
    /// The output being played: its length and its frames, and its map to recording time.
    /// An edit replaces it in place (`PlaybackEngine::setTimeline`); `timeline` counts them, so
    /// that work begun for an earlier one is let go.
    double duration = 0;
    std::int64_t frames = 1;  ///< frames shown while playing through
    double lastTime = 0;      ///< the last frame's time
    std::shared_ptr<const TimeMap> map;  ///< output to recording time; null: the identity
    std::uint64_t timeline = 1;
    std::condition_variable composerWake;
    std::condition_variable presenterWake;
    mutable std::condition_variable settled;  ///< a frame was shown, or the engine failed
    std::shared_ptr<const FrameComposer> composer;
    std::uint64_t generation = 1;  ///< of `composer`
    Transport transport;
    std::deque<TimedFrame> queue;  ///< composed frames waiting for their time
    std::shared_ptr<const PreviewFrame> current;
    std::optional<VideoFrame> shownSource;  ///< the picture `current` shows
    double shownTime = 0;
    std::uint64_t shownSeekId = 0;
    PlaybackStats counts;
    bool failed = false;
    bool stopping = false;
};

}  // namespace reelwright

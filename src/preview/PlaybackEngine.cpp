/*
 * Gives callers on other threads one object to steer a preview that two background threads compose
 * and show. Calls that move the playhead or swap the timeline or composer follow one pattern:
 * change the shared state under its mutex, empty the queue of composed frames where they no longer
 * fit, then call `touch` with the mutex released. Calls that report mostly copy a value out under
 * the same mutex. Once `stopping` is set, the changing calls that check it return without effect.
 */
#include "preview/PlaybackEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <thread>

#include "media/RenderError.h"
#include "preview/ComposerLoop.h"
#include "preview/PlaybackState.h"
#include "preview/Presenter.h"

namespace reelwright {

// The engine wires its parts together: the shared state with the transport, the composer
// thread (with the picture history and the composing step) and the presenter thread.
struct PlaybackEngine::Impl {
    // Both threads start last, after every check that can throw: a constructor that throws never
    // runs `~Impl`, so nobody would join them.
    Impl(const std::filesystem::path& movie, double duration, int fps, std::shared_ptr<const FrameComposer> composer,
         Listener listener, std::shared_ptr<const TimeMap> map)
        : movie(movie),
          state(movie, duration, fps, std::move(composer), std::move(listener), ComposerLoop::decodedAhead,
                std::move(map)),
          presenter(state) {
        if (fps <= 0 || fps > 1000) throw RenderError::failed("unsupported frame rate");
        if (!state.composer) throw std::invalid_argument("The preview needs a composer.");
        // The first picture gives the base of the selection rule; a movie without one can't be shown.
        if (!state.decoder.waitForStart([] { return false; })) {
            // An error kept by the decoder says more than the general message below, so it goes
            // first.
            if (std::exception_ptr e = state.decoder.error()) std::rethrow_exception(e);
            throw RenderError::failed("the capture has no picture");
        }
        composing.emplace(state);
        composerThread = std::thread([this] { composing->run(); });
        presenterThread = std::thread([this] { presenter.run(); });
    }

    ~Impl() {
        {
            // `waitUntilSettled` tests `stopping` under this mutex; setting it here means the
            // change can't slip in between that test and the sleep, where the notification would
            // be lost.
            std::lock_guard lock(state.mutex);
            state.stopping = true;
            state.queue.clear();
        }
        state.halt.store(true);
        state.touch();
        state.settled.notify_all();
        // Both threads use members of this object, so they must have ended before any member is
        // destroyed.
        if (composerThread.joinable()) composerThread.join();
        if (presenterThread.joinable()) presenterThread.join();
    }

    const std::filesystem::path movie;
    // Declared before the loop and the presenter, which are built on it: members are destroyed in
    // reverse order, so it outlives both.
    PlaybackState state;
    std::optional<ComposerLoop> composing;  // made once the decoder has its first picture
    Presenter presenter;
    std::thread composerThread;
    std::thread presenterThread;
};

PlaybackEngine::PlaybackEngine(const std::filesystem::path& movie, double duration, int fps,
                               std::shared_ptr<const FrameComposer> composer, Listener listener,
                               std::shared_ptr<const TimeMap> map)
    : impl_(std::make_unique<Impl>(movie, duration, fps, std::move(composer), std::move(listener), std::move(map))) {}

PlaybackEngine::~PlaybackEngine() = default;

int PlaybackEngine::frameRateFor(std::int64_t requested) {
    // Clamped while still 64 bits wide: 4294967297 gives 240, where narrowing first would give 1.
    // Zero and negative requests give 1.
    return int(std::clamp<std::int64_t>(requested, 1, maxFrameRate));
}

std::unique_ptr<PlaybackEngine> PlaybackEngine::retimed(int fps, std::shared_ptr<const FrameComposer> composer) const {
    const PlaybackState& s = impl_->state;
    double duration;
    std::shared_ptr<const TimeMap> map;
    {
        // Duration and map are read under one lock so that they belong to the same timeline. It is
        // released before the new engine is built, since that waits for a first picture.
        std::lock_guard lock(s.mutex);
        duration = s.duration;
        map = s.map;
    }
    auto engine = std::make_unique<PlaybackEngine>(impl_->movie, duration, fps, std::move(composer), s.listener, map);
    engine->setAudioClock(s.clock.audio());
    engine->seek(currentTime());
    if (isPlaying()) engine->play();
    return engine;
}

std::shared_ptr<const TimeMap> PlaybackEngine::timeMap() const {
    const PlaybackState& s = impl_->state;
    std::lock_guard lock(s.mutex);
    return s.map;
}

void PlaybackEngine::setTimeline(std::shared_ptr<const TimeMap> map, double duration,
                                 std::shared_ptr<const FrameComposer> composer, double playhead) {
    if (!composer) throw std::invalid_argument("The preview needs a composer.");
    PlaybackState& s = impl_->state;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) return;
        // Comes before the clamp below, which must measure the playhead against the new
        // `s.duration`.
        s.setTimeline(duration, std::move(map));
        s.composer = std::move(composer);
        ++s.generation;
        // `std::clamp` would pass NaN through, hence this test. Infinity also becomes 0, not the
        // end. With a duration of 10, a playhead of 12.5 becomes 10; a negative or infinite
        // duration leaves only 0.
        if (!std::isfinite(playhead)) playhead = 0;
        playhead = std::clamp(playhead, 0.0, std::isfinite(s.duration) ? std::max(s.duration, 0.0) : 0.0);
        // A seek on the new timeline: the recompose of a look change waiting is part of it.
        s.transport.recompose = false;
        s.transport.seek(playhead);
        s.queue.clear();
    }
    s.touch();
}

void PlaybackEngine::play() {
    PlaybackState& s = impl_->state;
    {
        std::lock_guard lock(s.mutex);
        // When the transport answers false nothing has changed, so the queued frames stay and no
        // thread is woken.
        if (s.stopping || !s.transport.play(s.lastTime)) return;
        s.queue.clear();
    }
    s.touch();
}

void PlaybackEngine::pause() {
    PlaybackState& s = impl_->state;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping || !s.transport.pause(s.shownTime)) return;
        s.queue.clear();
    }
    s.touch();
}

void PlaybackEngine::seek(double time) {
    PlaybackState& s = impl_->state;
    if (!std::isfinite(time)) time = 0;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) return;
        time = std::clamp(time, 0.0, std::isfinite(s.duration) ? std::max(s.duration, 0.0) : 0.0);
        s.transport.seek(time);
        s.queue.clear();
    }
    s.touch();
}

double PlaybackEngine::currentTime() const {
    const PlaybackState& s = impl_->state;
    double lastTime;
    {
        std::lock_guard lock(s.mutex);
        // Playing alone is not enough: until the transport is anchored, its stored position is the
        // playhead, not the clock.
        if (!(s.transport.playing && s.transport.anchored)) return s.transport.position;
        lastTime = s.lastTime;
    }
    // The clock may run past the last frame: with `lastTime` 9.98 and a clock at 10.03, this
    // returns 9.98.
    return std::clamp(s.clock.now(), 0.0, lastTime);
}

bool PlaybackEngine::isPlaying() const {
    const PlaybackState& s = impl_->state;
    std::lock_guard lock(s.mutex);
    return s.transport.playing;
}

double PlaybackEngine::duration() const {
    const PlaybackState& s = impl_->state;
    std::lock_guard lock(s.mutex);
    return s.duration;
}

int PlaybackEngine::fps() const { return impl_->state.fps; }

void PlaybackEngine::setComposer(std::shared_ptr<const FrameComposer> composer) {
    if (!composer) throw std::invalid_argument("The preview needs a composer.");
    PlaybackState& s = impl_->state;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) return;
        s.composer = std::move(composer);
        // Goes up even when the queue is kept, so a frame made by an earlier composer can be told
        // by its `composerGeneration`.
        ++s.generation;
        if (s.transport.changeLook(s.shownTime)) s.queue.clear();
    }
    s.touch();
}

std::shared_ptr<const FrameComposer> PlaybackEngine::composer() const {
    const PlaybackState& s = impl_->state;
    std::lock_guard lock(s.mutex);
    return s.composer;
}

void PlaybackEngine::setAudioClock(std::shared_ptr<const AudioClock> clock) {
    impl_->state.clock.setAudio(std::move(clock));
}

std::shared_ptr<const PreviewFrame> PlaybackEngine::currentFrame() const {
    const PlaybackState& s = impl_->state;
    std::lock_guard lock(s.mutex);
    return s.current;
}

PlaybackStats PlaybackEngine::stats() const {
    const PlaybackState& s = impl_->state;
    PlaybackStats stats;
    {
        std::lock_guard lock(s.mutex);
        stats = s.counts;
    }
    // The decoder's counter is atomic and needs no lock; it may be slightly newer than the counts
    // copied above.
    stats.decoded = s.decoder.decoded();
    return stats;
}

bool PlaybackEngine::waitUntilSettled(double timeoutSeconds) const {
    const PlaybackState& s = impl_->state;
    std::unique_lock lock(s.mutex);
    // Failure and stopping also count as done, so true does not prove that a frame is there.
    // Otherwise the current frame must match both the latest composer and the latest seek, with no
    // recompose pending.
    const auto done = [&] {
        return s.failed || s.stopping ||
               (s.current && s.current->composerGeneration == s.generation && s.shownSeekId == s.transport.seekId &&
                s.transport.seekTaken && !s.transport.recompose);
    };
    // Written as a negation so that NaN, like zero or less, checks once without waiting.
    if (!(timeoutSeconds > 0)) return done();
    // The cap keeps a huge or infinite timeout from overflowing when converted to clock ticks: 1e6
    // seconds is 1e15 nanoseconds, well within 64 bits.
    return s.settled.wait_for(lock, std::chrono::duration<double>(std::min(timeoutSeconds, 1e6)), done);
}

}  // namespace reelwright

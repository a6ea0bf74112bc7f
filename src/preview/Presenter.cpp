/*
 * Takes composed frames off the shared queue one at a time, sleeps until each is due and makes it
 * the current frame. The mutex is released while the clock is read and while the listener is
 * called, so a frame's epoch is tested again after each wait and once more before it is shown. A
 * seek, pause or new play changes the epoch and thereby discards the frame in hand. Timeline news
 * interrupts both waits and is announced from this thread.
 */
#include "preview/Presenter.h"

#include <algorithm>
#include <chrono>

namespace reelwright {

void Presenter::announce() {
    bool isPlaying, isAnchored;
    double at, lastTime;
    {
        std::lock_guard lock(s_.mutex);
        // Cleared under the same lock that takes the snapshot: a change made later sets it again
        // and gets its own announcement.
        s_.transport.timelineDirty = false;
        isPlaying = s_.transport.playing;
        isAnchored = s_.transport.anchored;
        at = s_.transport.position;
        lastTime = s_.lastTime;
    }
    // While the clock runs, `position` is not kept up to date, so the time comes from the clock,
    // which can run past the last frame.
    if (isPlaying && isAnchored) at = std::clamp(s_.clock.now(), 0.0, lastTime);
    if (s_.listener.timelineChanged) s_.listener.timelineChanged(at, isPlaying);
}

void Presenter::run() {
    try {
        Transport& transport = s_.transport;
        for (;;) {
            TimedFrame item;
            {
                std::unique_lock lock(s_.mutex);
                // Frames pre-rolled before the clock runs wait in the queue.
                s_.presenterWake.wait(lock, [&] {
                    return s_.stopping || transport.timelineDirty || (transport.anchored && !s_.queue.empty());
                });
                if (s_.stopping) return;
                if (transport.timelineDirty) {
                    // `announce` takes the same mutex, which is not recursive.
                    lock.unlock();
                    announce();
                    continue;
                }
                item = std::move(s_.queue.front());
                s_.queue.pop_front();
                s_.composerWake.notify_all();
                if (item.epoch != transport.playEpoch || !transport.playing) continue;
            }
            const double t = item.frame->time;
            const std::int64_t i = item.frame->index;
            // Wait for its time (re-estimated after every wake: the sound's clock may drift).
            bool stale = false;
            for (;;) {
                const double now = s_.clock.now();
                if (now >= t - 0.0002) break;
                // Sleeps at most 0.1 s before asking the clock again: a frame due in 0.35 s takes
                // about four rounds.
                const auto due = PresentationClock::Monotonic::now() +
                                 std::chrono::duration_cast<PresentationClock::Monotonic::duration>(
                                     std::chrono::duration<double>(std::min(t - now, 0.1)));
                bool dirty;
                {
                    std::unique_lock lock(s_.mutex);
                    s_.presenterWake.wait_until(lock, due, [&] {
                        return s_.stopping || item.epoch != transport.playEpoch || transport.timelineDirty;
                    });
                    stale = s_.stopping || item.epoch != transport.playEpoch;
                    dirty = transport.timelineDirty;
                }
                if (stale) break;
                if (dirty) announce();
            }
            if (stale) continue;
            const double now = s_.clock.now();
            bool ended = false;
            {
                std::lock_guard lock(s_.mutex);
                // The lock was released since the last test, so a seek or pause may have come in
                // between; the generation also rejects a picture made by a replaced composer.
                if (s_.stopping || item.epoch != transport.playEpoch ||
                    item.frame->composerGeneration != s_.generation)
                    continue;
                const bool last = i == s_.frames - 1;
                // At 30 fps, frame 10 (due at 0.333 s) is dropped once the clock reaches 0.367 s.
                // The last frame is exempt, since showing it is what ends playback.
                if (!last && now >= s_.frameTime(i + 1)) {  // its successor is due: never late in a burst
                    ++s_.counts.dropped;
                    ++s_.presentationDrops;
                    continue;
                }
                s_.current = item.frame;
                s_.shownSource = std::move(item.source);
                s_.shownTime = t;
                s_.shownSeekId = transport.seekId;
                ++s_.counts.presented;
                // Late means more than a quarter of a frame: 8.3 ms at 30 fps.
                if (now > t + 0.25 / double(s_.fps)) ++s_.counts.late;
                if (last) {  // the end: pause on the last frame
                    // This changes the epoch, so whatever is still queued is stale and is cleared
                    // with it.
                    transport.stopAt(t);
                    s_.queue.clear();
                    ended = true;
                }
            }
            s_.settled.notify_all();
            if (ended) s_.composerWake.notify_all();
            if (s_.listener.frameChanged) s_.listener.frameChanged();
            // `stopAt` leaves `timelineDirty` alone, so the end is reported here directly.
            if (ended && s_.listener.timelineChanged) s_.listener.timelineChanged(t, false);
        }
    } catch (...) {
        // Exceptions from the listener's callbacks end up here too and mark the whole engine as
        // failed.
        s_.fail();
    }
}

}  // namespace reelwright

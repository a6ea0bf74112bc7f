#include "preview/ComposerLoop.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <deque>
#include <optional>
#include <utility>

namespace reelwright {

ComposerLoop::ComposerLoop(PlaybackState& state)
    : s_(state), history_(state.decoder, state.fps, [this] { return changed(); }) {
    // Playing holds the history, the pictures waiting for the composer and those being
    // composed and shown; their memory is mapped while the player is paused, not as it starts.
    if (s_.decoder.pictureBytes() > 0) pooledPictures_ = history_.capacity() + decodedAhead + composedAhead + 3;
}

void ComposerLoop::takeTimeline() {
    map_ = s_.map;
    frames_ = s_.frames;
    timeline_ = s_.timeline;
}

void ComposerLoop::composeStill(const VideoFrame& picture, double time, std::uint64_t id) {
    for (;;) {
        std::shared_ptr<const FrameComposer> c;
        std::uint64_t gen;
        {
            std::lock_guard lock(s_.mutex);
            // An edit replaced the timeline: its own seek shows the new one.
            if (s_.stopping || s_.timeline != timeline_) return;
            c = s_.composer;
            gen = s_.generation;
        }
        std::shared_ptr<const PreviewFrame> frame = painter_.paint(*c, gen, picture, time, -1);
        {
            std::lock_guard lock(s_.mutex);
            if (s_.stopping || s_.timeline != timeline_) return;
            if (gen != s_.generation) continue;  // the look changed meanwhile: compose it again
            s_.current = std::move(frame);
            s_.shownSource = picture;
            s_.shownTime = time;
            s_.shownSeekId = id;
            s_.transport.recompose = false;
            ++s_.counts.stills;
        }
        s_.settled.notify_all();
        if (s_.listener.frameChanged) s_.listener.frameChanged();
        return;
    }
}

void ComposerLoop::stillAt(double time, std::uint64_t id) {
    // On the way to the picture the decoder runs ahead as it does playing: one picture ahead,
    // it would wait for every handover, which adds up over a keyframe interval.
    s_.decoder.setAhead(decodedAhead);
    watch_ = s_.changes.load();
    history_.select(sourceTime(time));
    // Times asked before `time` that the decoder is yet to pass (increasing, all before
    // `time`): each one's frame is exact, so a fast drag shows some of them on the way.
    struct Stop {
        double time;
        std::uint64_t id;
    };
    std::deque<Stop> stops;
    using Steady = std::chrono::steady_clock;
    const auto spacing = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(1.0 / 60));
    Steady::time_point lastShown = Steady::now() - spacing;
    const VideoFrame* picture = nullptr;
    for (;;) {
        const bool stop = !stops.empty();
        const double at = stop ? stops.front().time : time;
        picture = history_.at(sourceTime(at));
        if (!history_.interrupted()) {
            if (!stop) break;
            const std::uint64_t stopId = stops.front().id;
            stops.pop_front();
            // At most one a display refresh: composing them all would slow the decoder down.
            if (picture && Steady::now() - lastShown >= spacing) {
                const VideoFrame passed = *picture;
                composeStill(passed, at, stopId);
                lastShown = Steady::now();
            }
            continue;
        }
        if (s_.halt.load()) return;
        // Something was asked meanwhile. A newer seek that needs no seek of the decoder (on
        // the way, or among the pictures kept) replaces this one; the time it replaces, when
        // still ahead, stays a stop on the way. Otherwise this one is finished and shown first,
        // so that a drag shows frames however much faster than the decoder it moves.
        watch_ = s_.changes.load();
        std::optional<std::pair<std::uint64_t, double>> newer;
        {
            std::lock_guard lock(s_.mutex);
            if (s_.timeline != timeline_) return;  // an edit: its seek is served next, this one is moot
            if (!s_.transport.seekTaken && s_.transport.seekId != id)
                newer = {s_.transport.seekId, s_.transport.seekTime};
        }
        if (newer && history_.reachesWithoutSeek(sourceTime(newer->second))) {
            std::lock_guard lock(s_.mutex);
            if (!s_.transport.seekTaken && s_.transport.seekId == newer->first) {
                s_.transport.seekTaken = true;
                if (newer->second > time) {
                    stops.push_back({time, id});
                } else {
                    while (!stops.empty() && stops.back().time >= newer->second) stops.pop_back();
                }
                id = newer->first;
                time = newer->second;
            }
        }
        history_.select(sourceTime(stops.empty() ? time : stops.front().time));
    }
    if (!picture) {
        s_.fail();
        return;
    }
    const VideoFrame shown = *picture;
    bool paused;
    {
        std::lock_guard lock(s_.mutex);
        paused = !s_.transport.playing;
    }
    if (paused) s_.decoder.setAhead(decodedAheadPaused);  // the cores go to the still
    composeStill(shown, time, id);
}

void ComposerLoop::play(std::uint64_t epoch, double from) {
    Transport& transport = s_.transport;
    const std::int64_t frames = frames_;
    // The first frame after the one on screen (which shows `from`).
    const std::int64_t first = std::int64_t(std::floor(from * double(s_.fps) + 1e-6)) + 1;
    // A play that starts (or goes on after a seek) pre-rolls: the clock and the sound start
    // once `composedAhead` frames wait composed, so that the first moments, while the
    // decoder fills up and the camera may need every blur sample, drop nothing.
    bool prerolling = false;
    {
        std::lock_guard lock(s_.mutex);
        if (s_.stopping || transport.playEpoch != epoch) return;
        if (first >= frames) {
            // Nothing left to play (a seek to the end while playing): stop there.
            transport.stopAt(from);
        } else {
            prerolling = !transport.anchored;
        }
    }
    if (first >= frames) {
        s_.settled.notify_all();
        if (s_.listener.timelineChanged) s_.listener.timelineChanged(from, false);
        return;
    }
    const auto prerollSince = PresentationClock::Monotonic::now();

    watch_ = s_.changes.load();
    history_.select(sourceTime(s_.frameTime(first)));
    std::size_t piece = pieceAt(s_.frameTime(first));
    const std::uint64_t dropsBefore = s_.presentationDrops.load();
    for (std::int64_t i = first; i < frames; ++i) {
        const double t = s_.frameTime(i);
        // Past due by the time it would be composed: its successor is due then, skip it.
        const bool behind = s_.presentationDrops.load() != dropsBefore && framePreparation_ > 1.0 / double(s_.fps);
        const double lead = behind ? framePreparation_ : 0.0;
        if (!prerolling && i + 1 < frames && s_.clock.now() + lead >= s_.frameTime(i + 1)) {
            std::lock_guard lock(s_.mutex);
            if (s_.stopping || transport.playEpoch != epoch) return;
            ++s_.counts.dropped;
            continue;
        }
        const double preparing = s_.clock.now();
        // At a cut the recording jumps ahead: the decoder seeks there rather than decoding
        // everything cut out.
        if (const std::size_t now = pieceAt(t); now != piece) {
            piece = now;
            history_.select(sourceTime(t));
        }
        const VideoFrame* picture = history_.at(sourceTime(t));
        if (history_.interrupted()) {
            {
                std::lock_guard lock(s_.mutex);
                if (s_.stopping || transport.playEpoch != epoch) return;
            }
            watch_ = s_.changes.load();
            history_.select(sourceTime(t));
            --i;
            continue;
        }
        if (!picture) {
            s_.fail();
            return;
        }
        TimedFrame item{nullptr, *picture, epoch};
        std::shared_ptr<const FrameComposer> c;
        std::uint64_t gen;
        {
            std::lock_guard lock(s_.mutex);
            if (s_.stopping || transport.playEpoch != epoch) return;
            c = s_.composer;
            gen = s_.generation;
        }
        item.frame = painter_.paint(*c, gen, item.source, t, i);
        // Smoothed, so that one slow seek weighs little.
        framePreparation_ = 0.8 * framePreparation_ + 0.2 * std::max(s_.clock.now() - preparing, 0.0);
        std::unique_lock lock(s_.mutex);
        s_.composerWake.wait(lock, [&] {
            return s_.stopping || transport.playEpoch != epoch || s_.queue.size() < composedAhead;
        });
        if (s_.stopping || transport.playEpoch != epoch) return;
        // A new composer always comes with a new epoch while playing (`Transport::changeLook`).
        assert(gen == s_.generation);
        s_.queue.push_back(std::move(item));
        bool starting = false;
        if (prerolling && (s_.queue.size() >= composedAhead || i + 1 == frames ||
                           PresentationClock::Monotonic::now() - prerollSince >= prerollMost)) {
            prerolling = false;
            transport.anchored = true;
            s_.clock.start(from);
            starting = transport.announcePlay;
            transport.announcePlay = false;
        }
        lock.unlock();
        s_.presenterWake.notify_all();
        if (starting && s_.listener.timelineChanged) s_.listener.timelineChanged(from, true);
    }
    // Everything is composed; the presenter ends the play with the last frame.
    std::unique_lock lock(s_.mutex);
    s_.composerWake.wait(lock, [&] { return s_.stopping || transport.playEpoch != epoch; });
}

void ComposerLoop::run() {
    try {
        Transport& transport = s_.transport;
        std::uint64_t ran = 0;  // the play epoch run last
        for (;;) {
            std::unique_lock lock(s_.mutex);
            s_.composerWake.wait(lock, [&] {
                return s_.stopping || !transport.seekTaken || (transport.recompose && !transport.playing) ||
                       (transport.playing && ran != transport.playEpoch);
            });
            if (s_.stopping) return;
            s_.decoder.setAhead(transport.playing ? decodedAhead : decodedAheadPaused);
            s_.decoder.reserve(transport.playing ? 0 : pooledPictures_);
            takeTimeline();
            if (!transport.seekTaken) {
                transport.seekTaken = true;
                const double t = transport.seekTime;
                const std::uint64_t id = transport.seekId;
                lock.unlock();
                stillAt(t, id);
                continue;
            }
            if (transport.recompose && !transport.playing) {
                transport.recompose = false;
                // The frame on screen again with the new look, from the picture it shows.
                if (s_.shownSource && s_.shownTime == transport.position) {
                    const VideoFrame picture = *s_.shownSource;
                    const double t = s_.shownTime;
                    const std::uint64_t id = s_.shownSeekId;
                    lock.unlock();
                    composeStill(picture, t, id);
                } else {
                    const double t = transport.position;
                    const std::uint64_t id = transport.seekId;
                    lock.unlock();
                    stillAt(t, id);
                }
                continue;
            }
            ran = transport.playEpoch;
            const double from = transport.position;
            lock.unlock();
            play(ran, from);
        }
    } catch (...) {
        s_.fail();
    }
}

}  // namespace reelwright

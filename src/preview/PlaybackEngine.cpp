#include "preview/PlaybackEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "compose/ImageRender.h"
#include "media/RenderError.h"
#include "preview/DecodeAhead.h"
#include "preview/PresentationClock.h"
#include "preview/PreviewConversion.h"
#include "render/FrameSelector.h"
#include "render/Renderer.h"

namespace reelwright {

namespace {

/// The selection rule's tolerance (FrameSelector): a picture this much after a time still counts.
constexpr double tolerance = 0.001;
/// Decoded pictures waiting for the composer while playing: enough to keep decoding and
/// composing overlapped, few because each is a whole capture (7.8 MB at 2880 x 1800).
/// Paused, the decoder stays one picture ahead, so that it leaves the cores to the still
/// being composed.
constexpr std::size_t decodedAhead = 3;
constexpr std::size_t decodedAheadPaused = 1;
/// Composed frames waiting for their time: a hiccup of up to two frame intervals in
/// composing or in waking the composer costs no frame.
constexpr std::size_t composedAhead = 3;
/// A pre-roll that takes longer (a slow machine, a sanitizer's build) starts the clock
/// with what is composed: pressing play must answer at once.
constexpr std::chrono::milliseconds prerollMost{150};
/// The pictures last taken from the decoder stay for a while, so that a step back (a
/// backward drag, a pause that discards frames composed ahead) needs no seek: at most this
/// many bytes of them (8 pictures at 2880 x 1800, 20 at 1920 x 1080), and at most `historyMost`.
constexpr std::size_t historyBudget = std::size_t(64) << 20;
constexpr std::size_t historyMost = 120;
/// Without a keyframe index, a time at most this far past what is decoded is read on to.
constexpr double readOnWithoutIndex = 1.0;
constexpr double never = -std::numeric_limits<double>::infinity();

std::size_t bytesOf(const VideoFrame& v) {
    const AVFrame* f = v.frame.get();
    if (!f) return 0;
    if (v.layout == VideoFrame::Layout::bgra) return std::size_t(f->linesize[0]) * std::size_t(v.height);
    const std::size_t chromaRows = std::size_t((v.height + 1) / 2);
    return std::size_t(f->linesize[0]) * std::size_t(v.height) +
           (std::size_t(f->linesize[1]) + std::size_t(f->linesize[2])) * chromaRows;
}

/// Pixel memory of composed frames, handed back when the last holder lets go of a frame
/// (the viewer may keep one long after), so a stream of frames maps no fresh memory.
class PixelBuffers : public std::enable_shared_from_this<PixelBuffers> {
public:
    std::shared_ptr<std::uint8_t> take(std::size_t bytes) {
        std::uint8_t* p = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (bytes != size_) {
                for (std::uint8_t* f : free_) delete[] f;
                free_.clear();
                size_ = bytes;
            }
            if (!free_.empty()) {
                p = free_.back();
                free_.pop_back();
            }
        }
        if (!p) p = new std::uint8_t[bytes];
        return std::shared_ptr<std::uint8_t>(p, [self = shared_from_this(), bytes](std::uint8_t* q) { self->give(q, bytes); });
    }
    ~PixelBuffers() {
        for (std::uint8_t* f : free_) delete[] f;
    }

private:
    void give(std::uint8_t* p, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        if (bytes == size_ && free_.size() < kept) {
            free_.push_back(p);
            return;
        }
        delete[] p;
    }
    static constexpr std::size_t kept = 4;
    std::mutex mutex_;
    std::vector<std::uint8_t*> free_;
    std::size_t size_ = 0;
};

/// Whether `FrameComposer::renderYUV420` composes `source` on its integer plane path
/// (BT.709 limited 4:2:0 of the recording's shape), so that the planes and a conversion
/// beat the float path to BGRA. It restates the composer's own test; were it ever to say
/// yes wrongly, the picture would still be right (the composer falls back to its float
/// path), only slower.
bool planarPays(const FrameComposer& c, const VideoFrame& source) {
    if (source.layout != VideoFrame::Layout::yuv420 || !source.bt709 || source.fullRange) return false;
    if (source.width < 4 || source.height < 4) return false;
    const RecordingSession& s = c.session();
    return std::fabs(double(source.height) * double(s.width) / double(source.width) - double(s.height)) < 1;
}

/// A frame composed while playing, waiting for its time.
struct Timed {
    std::shared_ptr<const PreviewFrame> frame;
    VideoFrame source;
    std::uint64_t epoch = 0;
};

}  // namespace

struct PlaybackEngine::Impl {
    Impl(const std::filesystem::path& movie, double duration, int fps, std::shared_ptr<const FrameComposer> composer,
         Listener listener);
    ~Impl();

    // ---- the composer thread ----------------------------------------------------------------
    void composerMain();
    void stillAt(double time, std::uint64_t seekId);
    void composeStill(const VideoFrame& picture, double time, std::uint64_t seekId);
    void runPlay(std::uint64_t epoch, double from);
    std::shared_ptr<const PreviewFrame> compose(const FrameComposer& composer, std::uint64_t generation,
                                                const VideoFrame& source, double time, std::int64_t index);

    // Where the pictures come from: the pictures last taken (`history`), then the decoder's stream.
    enum class Way { replay, onward, reseek };
    struct Plan {
        Way way;
        std::size_t from = 0;
    };
    Plan plan(double time) const;
    bool readOnPays(double time) const;
    double keyframeBefore(double time) const;
    /// A fresh selector fed so that `at(t)` for t >= `time` gives the export's picture.
    void select(double time);
    std::optional<VideoFrame> pull();
    std::optional<double> peek() const;
    bool changed() const { return halt.load() || changes.load() != watch; }

    // ---- the presenter thread ---------------------------------------------------------------
    void presenterMain();
    void announce();

    // ---- any thread -------------------------------------------------------------------------
    void touch() {
        changes.fetch_add(1);
        composerWake.notify_all();
        presenterWake.notify_all();
        decoder.wake();
    }
    void fail() {
        {
            std::lock_guard lock(mutex);
            failed = true;
        }
        settled.notify_all();
    }
    double frameTime(std::int64_t i) const { return double(i) / double(fps); }

    const double duration;
    const int fps;
    const std::int64_t frames;
    const double lastTime;
    const Listener listener;
    DecodeAhead decoder;
    PresentationClock clock;
    const std::shared_ptr<PixelBuffers> buffers = std::make_shared<PixelBuffers>();
    std::atomic<std::uint64_t> changes{0};  // every request: wakes waits for pictures
    std::atomic<bool> halt{false};
    std::atomic<std::uint64_t> serials{0};

    // Shared state, under `mutex`.
    mutable std::mutex mutex;
    std::condition_variable composerWake;
    std::condition_variable presenterWake;
    mutable std::condition_variable settled;
    std::shared_ptr<const FrameComposer> composer;
    std::uint64_t generation = 1;
    bool playing = false;
    bool anchored = false;          // playing and the clock runs (not waiting for a seek's picture)
    double position = 0;            // the playhead while not anchored
    std::uint64_t seekId = 1;       // the latest seek (the engine starts with a seek to 0)
    double seekTime = 0;
    bool seekTaken = false;         // the composer thread has taken `seekId`
    std::uint64_t playEpoch = 0;    // changes whenever frames composed for playing go stale
    bool announcePlay = false;      // a play() whose start the sound hasn't heard of
    bool timelineDirty = false;     // news for `timelineChanged`
    bool recompose = false;         // a paused composer change
    std::deque<Timed> queue;        // composed frames waiting for their time
    std::shared_ptr<const PreviewFrame> current;
    std::optional<VideoFrame> shownSource;
    double shownTime = 0;
    std::uint64_t shownSeekId = 0;
    PlaybackStats counts;
    bool failed = false;
    bool stopping = false;

    // The composer thread's own.
    double base = 0;
    std::vector<double> keys;
    std::size_t historyPictures = historyMost;  // what `history` holds at most
    std::size_t pooledPictures = 0;  // decoded pictures playing may hold at once
    std::deque<VideoFrame> history;
    std::optional<double> afterHistory;  // the time of the stream's picture after history.back()
    std::size_t historyBytes = 0;
    std::size_t cursor = 0;
    std::uint64_t stream = 0;
    double streamTarget = 0;
    double streamKey = 0;
    bool interrupted = false;
    std::uint64_t watch = 0;
    // How far the presentation clock moves while a frame is picked and composed, smoothed.
    // Once composed frames are dropped at presentation and that is more than a frame period,
    // play aims at the frame that will still be current when it is ready, instead of
    // composing frames that are dropped one after another.
    double framePreparation = 0;
    std::atomic<std::uint64_t> presentationDrops{0};
    std::optional<FrameSelector> selector;
    std::vector<std::uint8_t> planes;

    std::thread composerThread;
    std::thread presenterThread;
};

PlaybackEngine::Impl::Impl(const std::filesystem::path& movie, double duration_, int fps_,
                           std::shared_ptr<const FrameComposer> composer_, Listener listener_)
    : duration(std::isfinite(duration_) ? std::max(0.0, duration_) : duration_),
      fps(fps_),
      frames(fps_ > 0 && fps_ <= 1000 ? Renderer::frameCount(duration, fps_) : 1),
      lastTime(double(frames - 1) / double(std::max(1, fps_))),
      listener(std::move(listener_)),
      decoder(movie, decodedAhead),
      composer(std::move(composer_)) {
    if (fps <= 0 || fps > 1000) throw RenderError::failed("unsupported frame rate");
    if (!composer) throw std::invalid_argument("The preview needs a composer.");
    // The first picture gives the base of the selection rule; a movie without one can't be shown.
    if (!decoder.waitForStart([] { return false; })) {
        if (std::exception_ptr e = decoder.error()) std::rethrow_exception(e);
        throw RenderError::failed("the capture has no picture");
    }
    base = decoder.base();
    keys = decoder.keyframes();
    // Playing holds the history, the pictures waiting for the composer and those being
    // composed and shown; their memory is mapped while the player is paused, not as it starts.
    if (const std::size_t bytes = decoder.pictureBytes(); bytes > 0) {
        historyPictures = std::min(historyMost, historyBudget / bytes + 1);
        pooledPictures = historyPictures + decodedAhead + composedAhead + 3;
    }
    composerThread = std::thread([this] { composerMain(); });
    presenterThread = std::thread([this] { presenterMain(); });
}

PlaybackEngine::Impl::~Impl() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
        queue.clear();
    }
    halt.store(true);
    touch();
    settled.notify_all();
    if (composerThread.joinable()) composerThread.join();
    if (presenterThread.joinable()) presenterThread.join();
}

// ---- pictures ----------------------------------------------------------------------------------

PlaybackEngine::Impl::Plan PlaybackEngine::Impl::plan(double time) const {
    const double edge = time + tolerance;
    if (!history.empty()) {
        if (history.front().time - base > edge) return {Way::reseek};
        std::size_t j = history.size() - 1;
        while (j > 0 && history[j].time - base > edge) --j;
        if (j + 1 < history.size()) return {Way::replay, j};
        return readOnPays(time) ? Plan{Way::onward, j} : Plan{Way::reseek};
    }
    // Nothing taken from the stream yet: it hands out the picture for its target.
    if (time >= streamTarget && readOnPays(time)) return {Way::onward, 0};
    return {Way::reseek};
}

double PlaybackEngine::Impl::keyframeBefore(double time) const {
    const auto it = std::upper_bound(keys.begin(), keys.end(), time + tolerance);
    return it == keys.begin() ? never : *(it - 1);
}

bool PlaybackEngine::Impl::readOnPays(double time) const {
    const DecodeAhead::Frontier f = decoder.frontier(stream);
    if (f.ended) return true;
    double reached = std::max(f.time, streamKey);
    if (!history.empty()) reached = std::max(reached, history.back().time - base);
    if (time + tolerance <= reached) return true;
    if (keys.empty()) return time - reached <= readOnWithoutIndex;
    // A seek would start at the keyframe before the picture; reading on pays while that
    // keyframe is already behind what is decoded (the same keyframe interval).
    return keyframeBefore(time) <= reached + 1e-6;
}

void PlaybackEngine::Impl::select(double time) {
    const Plan p = plan(time);
    if (p.way == Way::reseek) {
        history.clear();
        historyBytes = 0;
        afterHistory.reset();
        // The decoder hands out only the pictures the history could keep, twice over (about
        // one a frame before `time`): a seek's run from its keyframe then wakes this thread a
        // few times, not once per picture, and a drag that goes back meanwhile still finds a
        // full history where it stops.
        stream = decoder.restart(time, time - 2 * double(historyPictures) / double(fps));
        streamTarget = time;
        streamKey = keyframeBefore(time);
        cursor = 0;
    } else {
        cursor = p.from;
    }
    interrupted = false;
    selector.emplace([this] { return pull(); }, base, [this] { return peek(); });
}

std::optional<VideoFrame> PlaybackEngine::Impl::pull() {
    if (cursor < history.size()) return history[cursor++];
    if (interrupted) return std::nullopt;
    std::optional<VideoFrame> out;
    std::optional<double> after;
    switch (decoder.next(stream, out, after, [this] { return changed(); })) {
    case DecodeAhead::Status::interrupted: interrupted = true; return std::nullopt;
    case DecodeAhead::Status::ended: return std::nullopt;
    case DecodeAhead::Status::picture: break;
    }
    historyBytes += bytesOf(*out);
    history.push_back(*out);
    afterHistory = after;
    while (history.size() > 2 && (historyBytes > historyBudget || history.size() > historyMost)) {
        historyBytes -= bytesOf(history.front());
        history.pop_front();
    }
    cursor = history.size();
    return out;
}

std::optional<double> PlaybackEngine::Impl::peek() const {
    // The selector learns that the picture it holds is the one to show without the next
    // one decoded: at the end of a keyframe interval, that would be the next keyframe.
    if (cursor < history.size()) return history[cursor].time;
    return history.empty() ? std::nullopt : afterHistory;
}

// ---- composing ---------------------------------------------------------------------------------

std::shared_ptr<const PreviewFrame> PlaybackEngine::Impl::compose(const FrameComposer& c, std::uint64_t gen,
                                                                  const VideoFrame& source, double time,
                                                                  std::int64_t index) {
    const IntRect canvas = c.canvas();
    const int W = int(canvas.width), H = int(canvas.height);
    const std::ptrdiff_t stride = std::ptrdiff_t(W) * 4;
    std::shared_ptr<std::uint8_t> pixels = buffers->take(std::size_t(stride) * std::size_t(H));
    if (planarPays(c, source)) {
        // The integer plane path, then a conversion: several times faster than the float
        // path to BGRA wherever it applies (bench: 2880 x 1800 at 1280, 6 sub-frames).
        const std::size_t luma = std::size_t(W) * std::size_t(H), chroma = std::size_t(W / 2) * std::size_t(H / 2);
        planes.resize(luma + 2 * chroma);
        YUVTarget target{{planes.data(), planes.data() + luma, planes.data() + luma + chroma}, {W, W / 2, W / 2}};
        c.renderYUV420(imageOf(source), time, target);
        YUVPlanes yuv;
        for (int p = 0; p < 3; ++p) yuv.data[p] = target.data[p], yuv.stride[p] = target.stride[p];
        yuv.width = W;
        yuv.height = H;
        yuv420ToBGRA(yuv, pixels.get(), stride);
    } else {
        renderBGRA(c.frame(imageOf(source), time), canvas, pixels.get(), stride);
    }
    auto frame = std::make_shared<PreviewFrame>();
    frame->time = time;
    frame->index = index;
    frame->width = W;
    frame->height = H;
    frame->stride = stride;
    frame->serial = serials.fetch_add(1) + 1;
    frame->composerGeneration = gen;
    frame->pixels = std::move(pixels);
    return frame;
}

void PlaybackEngine::Impl::composeStill(const VideoFrame& picture, double time, std::uint64_t id) {
    for (;;) {
        std::shared_ptr<const FrameComposer> c;
        std::uint64_t gen;
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            c = composer;
            gen = generation;
        }
        std::shared_ptr<const PreviewFrame> frame = compose(*c, gen, picture, time, -1);
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            if (gen != generation) continue;  // the look changed meanwhile: compose it again
            current = std::move(frame);
            shownSource = picture;
            shownTime = time;
            shownSeekId = id;
            recompose = false;
            ++counts.stills;
        }
        settled.notify_all();
        if (listener.frameChanged) listener.frameChanged();
        return;
    }
}

void PlaybackEngine::Impl::stillAt(double time, std::uint64_t id) {
    // On the way to the picture the decoder runs ahead as it does playing: one picture ahead,
    // it would wait for every handover, which adds up over a keyframe interval.
    decoder.setAhead(decodedAhead);
    watch = changes.load();
    select(time);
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
        picture = selector->at(at);
        if (!interrupted) {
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
        if (halt.load()) return;
        // Something was asked meanwhile. A newer seek that needs no seek of the decoder (on
        // the way, or among the pictures kept) replaces this one; the time it replaces, when
        // still ahead, stays a stop on the way. Otherwise this one is finished and shown first,
        // so that a drag shows frames however much faster than the decoder it moves.
        watch = changes.load();
        std::optional<std::pair<std::uint64_t, double>> newer;
        {
            std::lock_guard lock(mutex);
            if (!seekTaken && seekId != id) newer = {seekId, seekTime};
        }
        if (newer && plan(newer->second).way != Way::reseek) {
            std::lock_guard lock(mutex);
            if (!seekTaken && seekId == newer->first) {
                seekTaken = true;
                if (newer->second > time) {
                    stops.push_back({time, id});
                } else {
                    while (!stops.empty() && stops.back().time >= newer->second) stops.pop_back();
                }
                id = newer->first;
                time = newer->second;
            }
        }
        select(stops.empty() ? time : stops.front().time);
    }
    if (!picture) {
        fail();
        return;
    }
    const VideoFrame shown = *picture;
    bool paused;
    {
        std::lock_guard lock(mutex);
        paused = !playing;
    }
    if (paused) decoder.setAhead(decodedAheadPaused);  // the cores go to the still
    composeStill(shown, time, id);
}

void PlaybackEngine::Impl::runPlay(std::uint64_t epoch, double from) {
    // The first frame after the one on screen (which shows `from`).
    const std::int64_t first = std::int64_t(std::floor(from * double(fps) + 1e-6)) + 1;
    // A play that starts (or goes on after a seek) pre-rolls: the clock and the sound start
    // once `composedAhead` frames wait composed, so that the first moments, while the
    // decoder fills up and the camera may need every blur sample, drop nothing.
    bool prerolling = false;
    {
        std::lock_guard lock(mutex);
        if (stopping || playEpoch != epoch) return;
        if (first >= frames) {
            // Nothing left to play (a seek to the end while playing): stop there.
            playing = false;
            anchored = false;
            position = from;
            ++playEpoch;
        } else {
            prerolling = !anchored;
        }
    }
    if (first >= frames) {
        settled.notify_all();
        if (listener.timelineChanged) listener.timelineChanged(from, false);
        return;
    }
    const auto prerollSince = PresentationClock::Monotonic::now();

    watch = changes.load();
    select(frameTime(first));
    const std::uint64_t dropsBefore = presentationDrops.load();
    for (std::int64_t i = first; i < frames; ++i) {
        const double t = frameTime(i);
        // Past due by the time it would be composed: its successor is due then, skip it.
        const bool behind = presentationDrops.load() != dropsBefore && framePreparation > 1.0 / double(fps);
        const double lead = behind ? framePreparation : 0.0;
        if (!prerolling && i + 1 < frames && clock.now() + lead >= frameTime(i + 1)) {
            std::lock_guard lock(mutex);
            if (stopping || playEpoch != epoch) return;
            ++counts.dropped;
            continue;
        }
        const double preparing = clock.now();
        const VideoFrame* picture = selector->at(t);
        if (interrupted) {
            {
                std::lock_guard lock(mutex);
                if (stopping || playEpoch != epoch) return;
            }
            watch = changes.load();
            select(t);
            --i;
            continue;
        }
        if (!picture) {
            fail();
            return;
        }
        Timed item{nullptr, *picture, epoch};
        std::shared_ptr<const FrameComposer> c;
        std::uint64_t gen;
        {
            std::lock_guard lock(mutex);
            if (stopping || playEpoch != epoch) return;
            c = composer;
            gen = generation;
        }
        item.frame = compose(*c, gen, item.source, t, i);
        // Smoothed, so that one slow seek weighs little.
        framePreparation = 0.8 * framePreparation + 0.2 * std::max(clock.now() - preparing, 0.0);
        std::unique_lock lock(mutex);
        composerWake.wait(lock, [&] { return stopping || playEpoch != epoch || queue.size() < composedAhead; });
        if (stopping || playEpoch != epoch) return;
        if (gen != generation) {  // cannot happen without a new epoch; kept for safety
            lock.unlock();
            select(t);
            --i;
            continue;
        }
        queue.push_back(std::move(item));
        bool starting = false;
        if (prerolling && (queue.size() >= composedAhead || i + 1 == frames ||
                           PresentationClock::Monotonic::now() - prerollSince >= prerollMost)) {
            prerolling = false;
            anchored = true;
            clock.start(from);
            starting = announcePlay;
            announcePlay = false;
        }
        lock.unlock();
        presenterWake.notify_all();
        if (starting && listener.timelineChanged) listener.timelineChanged(from, true);
    }
    // Everything is composed; the presenter ends the play with the last frame.
    std::unique_lock lock(mutex);
    composerWake.wait(lock, [&] { return stopping || playEpoch != epoch; });
}

void PlaybackEngine::Impl::composerMain() {
    try {
        std::uint64_t ran = 0;  // the play epoch run last
        for (;;) {
            std::unique_lock lock(mutex);
            composerWake.wait(lock, [&] {
                return stopping || !seekTaken || (recompose && !playing) || (playing && ran != playEpoch);
            });
            if (stopping) return;
            decoder.setAhead(playing ? decodedAhead : decodedAheadPaused);
            decoder.reserve(playing ? 0 : pooledPictures);
            if (!seekTaken) {
                seekTaken = true;
                const double t = seekTime;
                const std::uint64_t id = seekId;
                lock.unlock();
                stillAt(t, id);
                continue;
            }
            if (recompose && !playing) {
                recompose = false;
                // The frame on screen again with the new look, from the picture it shows.
                if (shownSource && shownTime == position) {
                    const VideoFrame picture = *shownSource;
                    const double t = shownTime;
                    const std::uint64_t id = shownSeekId;
                    lock.unlock();
                    composeStill(picture, t, id);
                } else {
                    const double t = position;
                    const std::uint64_t id = seekId;
                    lock.unlock();
                    stillAt(t, id);
                }
                continue;
            }
            ran = playEpoch;
            const double from = position;
            lock.unlock();
            runPlay(ran, from);
        }
    } catch (...) {
        fail();
    }
}

// ---- presenting --------------------------------------------------------------------------------

void PlaybackEngine::Impl::announce() {
    bool isPlaying, isAnchored;
    double at;
    {
        std::lock_guard lock(mutex);
        timelineDirty = false;
        isPlaying = playing;
        isAnchored = anchored;
        at = position;
    }
    if (isPlaying && isAnchored) at = std::clamp(clock.now(), 0.0, lastTime);
    if (listener.timelineChanged) listener.timelineChanged(at, isPlaying);
}

void PlaybackEngine::Impl::presenterMain() {
    try {
        for (;;) {
            Timed item;
            {
                std::unique_lock lock(mutex);
                // Frames pre-rolled before the clock runs wait in the queue.
                presenterWake.wait(lock, [&] { return stopping || timelineDirty || (anchored && !queue.empty()); });
                if (stopping) return;
                if (timelineDirty) {
                    lock.unlock();
                    announce();
                    continue;
                }
                item = std::move(queue.front());
                queue.pop_front();
                composerWake.notify_all();
                if (item.epoch != playEpoch || !playing) continue;
            }
            const double t = item.frame->time;
            const std::int64_t i = item.frame->index;
            // Wait for its time (re-estimated after every wake: the sound's clock may drift).
            bool stale = false;
            for (;;) {
                const double now = clock.now();
                if (now >= t - 0.0002) break;
                const auto due = PresentationClock::Monotonic::now() +
                                 std::chrono::duration_cast<PresentationClock::Monotonic::duration>(
                                     std::chrono::duration<double>(std::min(t - now, 0.1)));
                bool dirty;
                {
                    std::unique_lock lock(mutex);
                    presenterWake.wait_until(lock, due, [&] { return stopping || item.epoch != playEpoch || timelineDirty; });
                    stale = stopping || item.epoch != playEpoch;
                    dirty = timelineDirty;
                }
                if (stale) break;
                if (dirty) announce();
            }
            if (stale) continue;
            const double now = clock.now();
            const bool last = i == frames - 1;
            bool ended = false;
            {
                std::lock_guard lock(mutex);
                if (stopping || item.epoch != playEpoch || item.frame->composerGeneration != generation) continue;
                if (!last && now >= frameTime(i + 1)) {  // its successor is due: never late in a burst
                    ++counts.dropped;
                    ++presentationDrops;
                    continue;
                }
                current = item.frame;
                shownSource = std::move(item.source);
                shownTime = t;
                shownSeekId = seekId;
                ++counts.presented;
                if (now > t + 0.25 / double(fps)) ++counts.late;
                if (last) {  // the end: pause on the last frame
                    playing = false;
                    anchored = false;
                    position = t;
                    ++playEpoch;
                    queue.clear();
                    ended = true;
                }
            }
            settled.notify_all();
            if (ended) composerWake.notify_all();
            if (listener.frameChanged) listener.frameChanged();
            if (ended && listener.timelineChanged) listener.timelineChanged(t, false);
        }
    } catch (...) {
        fail();
    }
}

// ---- the engine --------------------------------------------------------------------------------

PlaybackEngine::PlaybackEngine(const std::filesystem::path& movie, double duration, int fps,
                               std::shared_ptr<const FrameComposer> composer, Listener listener)
    : impl_(std::make_unique<Impl>(movie, duration, fps, std::move(composer), std::move(listener))) {}

PlaybackEngine::~PlaybackEngine() = default;

void PlaybackEngine::play() {
    Impl& m = *impl_;
    {
        std::lock_guard lock(m.mutex);
        if (m.playing || m.stopping) return;
        if (m.position >= m.lastTime - 1e-9) {
            // At the end: play again from the start.
            ++m.seekId;
            m.seekTime = 0;
            m.seekTaken = false;
            m.position = 0;
        }
        m.playing = true;
        m.anchored = false;
        m.announcePlay = true;
        ++m.playEpoch;
        m.queue.clear();
    }
    m.touch();
}

void PlaybackEngine::pause() {
    Impl& m = *impl_;
    {
        std::lock_guard lock(m.mutex);
        if (!m.playing || m.stopping) return;
        // The frame on screen is where playback stopped; before the clock ran, the seek is.
        if (m.anchored) m.position = m.shownTime;
        m.playing = false;
        m.anchored = false;
        m.announcePlay = false;
        ++m.playEpoch;
        m.queue.clear();
        m.timelineDirty = true;
    }
    m.touch();
}

void PlaybackEngine::seek(double time) {
    Impl& m = *impl_;
    if (!std::isfinite(time)) time = 0;
    time = std::clamp(time, 0.0, std::isfinite(m.duration) ? std::max(m.duration, 0.0) : 0.0);
    {
        std::lock_guard lock(m.mutex);
        if (m.stopping) return;
        ++m.seekId;
        m.seekTime = time;
        m.seekTaken = false;
        m.position = time;
        m.anchored = false;
        ++m.playEpoch;
        m.queue.clear();
        m.timelineDirty = true;
    }
    m.touch();
}

double PlaybackEngine::currentTime() const {
    const Impl& m = *impl_;
    {
        std::lock_guard lock(m.mutex);
        if (!(m.playing && m.anchored)) return m.position;
    }
    return std::clamp(m.clock.now(), 0.0, m.lastTime);
}

bool PlaybackEngine::isPlaying() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->playing;
}

double PlaybackEngine::duration() const { return impl_->duration; }

int PlaybackEngine::fps() const { return impl_->fps; }

void PlaybackEngine::setComposer(std::shared_ptr<const FrameComposer> composer) {
    if (!composer) throw std::invalid_argument("The preview needs a composer.");
    Impl& m = *impl_;
    {
        std::lock_guard lock(m.mutex);
        if (m.stopping) return;
        m.composer = std::move(composer);
        ++m.generation;
        if (m.playing) {
            // Frames composed ahead go; playing goes on after the frame on screen, on the
            // same clock.
            if (m.anchored) m.position = m.shownTime;
            ++m.playEpoch;
            m.queue.clear();
        } else {
            m.recompose = true;
        }
    }
    m.touch();
}

std::shared_ptr<const FrameComposer> PlaybackEngine::composer() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->composer;
}

void PlaybackEngine::setAudioClock(std::shared_ptr<const AudioClock> clock) { impl_->clock.setAudio(std::move(clock)); }

std::shared_ptr<const PreviewFrame> PlaybackEngine::currentFrame() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->current;
}

PlaybackStats PlaybackEngine::stats() const {
    PlaybackStats s;
    {
        std::lock_guard lock(impl_->mutex);
        s = impl_->counts;
    }
    s.decoded = impl_->decoder.decoded();
    return s;
}

bool PlaybackEngine::waitUntilSettled(double timeoutSeconds) const {
    const Impl& m = *impl_;
    std::unique_lock lock(m.mutex);
    const auto done = [&] {
        return m.failed || m.stopping ||
               (m.current && m.current->composerGeneration == m.generation && m.shownSeekId == m.seekId && m.seekTaken &&
                !m.recompose);
    };
    if (!(timeoutSeconds > 0)) return done();
    return m.settled.wait_for(lock, std::chrono::duration<double>(std::min(timeoutSeconds, 1e6)), done);
}

}  // namespace reelwright

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "compose/CursorArt.h"
#include "compose/FrameComposer.h"
#include "compose/ImageRender.h"
#include "media/MediaError.h"
#include "media/RenderError.h"
#include "edit/TimeMap.h"
#include "preview/PlaybackEngine.h"
#include "render/FrameSelector.h"
#include "render/Renderer.h"
#include "support/MediaTestSupport.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;
using Clock = std::chrono::steady_clock;

constexpr int width = 320, height = 200;

/// A capture as the recorder writes it (fragmented QuickTime, fine time base, a keyframe every
/// 2 x `rate` pictures), picture k at times[k] showing index k, held to `end`.
void writeCapture(const fs::path& file, const std::vector<double>& times, double end, int rate) {
    MovieWriterSettings s = MovieWriterSettings::capture(width, height);
    s.expectedFrameRate = rate;
    writeIndexedMovie(file, width, height, times, s, end);
}

/// No activity: zoom 1, the pointer resting in the bottom-left corner, away from the index
/// bands' sampling row, so the index can be read from every frame.
RecordingSession stillSession(const fs::path& movie) {
    RecordingSession s;
    s.videoURL = movie;
    s.width = width;
    s.height = height;
    s.pixelsPerPoint = 1;
    s.cursor = {{0, 1, double(height - 1)}};
    s.keys = std::vector<KeyEvent>{};
    return s;
}

/// The pointer sweeps and clicks: the camera zooms and pans, the composer blurs.
RecordingSession movingSession(const fs::path& movie) {
    RecordingSession s = stillSession(movie);
    s.cursor = {{0, 10, 10}, {0.4, 300, 180}, {0.8, 60, 150}, {1.6, 250, 40}};
    s.clicks = {{0.3, 200, 120}, {1.0, 100, 100}};
    return s;
}

std::shared_ptr<const FrameComposer> previewComposer(const RecordingSession& session, double duration,
                                                     double padding = 0.05, int fps = 60) {
    RenderSettings settings;
    settings.padding = padding;
    settings.fps = fps;
    return std::make_shared<const FrameComposer>(session, settings, CursorArt::fallback(), duration, 1280, 6);
}

/// The source index the selection rule picks at time t.
int expectedIndex(const std::vector<double>& times, double t) {
    int k = 0;
    for (int j = 1; j < int(times.size()); ++j)
        if (times[j] - times[0] <= t + 0.001) k = j;
    return k;
}

/// The index a frame shows, read inside the screen card (green channel: white or black bands).
int indexShown(const PreviewFrame& f, const FrameComposer& c) {
    const IntRect inner = c.inner();
    const double top = double(c.canvas().height - inner.y - inner.height);
    int index = 0;
    const int y = int(top + double(inner.height) * 0.5);
    for (int b = 0; b < indexBits; ++b) {
        const int x = int(double(inner.x) + double(inner.width) * (b + 0.5) / indexBits);
        if (f.pixels.get()[std::ptrdiff_t(y) * f.stride + x * 4 + 1] > 128) index |= 1 << b;
    }
    return index;
}

struct Difference {
    double mean = 0;
    int max = 0;
};

/// `frame` against the composer's own frame of `picture` at the frame's time, rendered by
/// the float pipeline to BGRA.
Difference against(const PreviewFrame& frame, const FrameComposer& c, const VideoFrame& picture) {
    const IntRect canvas = c.canvas();
    EXPECT_EQ(frame.width, canvas.width);
    EXPECT_EQ(frame.height, canvas.height);
    std::vector<std::uint8_t> ref(std::size_t(canvas.width * canvas.height * 4));
    renderBGRA(c.frame(imageOf(picture), frame.time), canvas, ref.data(), canvas.width * 4);
    Difference d;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                const int a = frame.pixels.get()[std::ptrdiff_t(y) * frame.stride + x * 4 + ch];
                const int b = ref[std::size_t((y * frame.width + x) * 4 + ch)];
                if (ch == 3) {
                    EXPECT_EQ(a, 255);
                    continue;
                }
                d.mean += std::abs(a - b);
                d.max = std::max(d.max, std::abs(a - b));
            }
    d.mean /= double(frame.width) * frame.height * 3;
    return d;
}

/// The planar path's tolerance (PlanarCompositeTest) carried over to BGRA.
void expectComposersFrame(const PreviewFrame& frame, const FrameComposer& c, const VideoFrame& picture) {
    const Difference d = against(frame, c, picture);
    EXPECT_LT(d.mean, 1.0) << "t=" << frame.time;
    EXPECT_LE(d.max, 48) << "t=" << frame.time;
}

/// Every frame published, as a viewer woken by `frameChanged` sees them.
class Recorder {
public:
    PlaybackEngine::Listener listener() {
        return {[this] {
                    const PlaybackEngine* e = engine_.load();
                    if (!e) return;
                    auto f = e->currentFrame();
                    std::lock_guard lock(mutex_);
                    if (f && (frames_.empty() || frames_.back()->serial != f->serial)) frames_.push_back(f);
                    changed_.notify_all();
                },
                [this](double time, bool playing) {
                    std::lock_guard lock(mutex_);
                    timeline_.push_back({time, playing});
                    changed_.notify_all();
                }};
    }
    void attach(const PlaybackEngine* e) { engine_.store(e); }
    std::vector<std::shared_ptr<const PreviewFrame>> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<std::pair<double, bool>> timeline() {
        std::lock_guard lock(mutex_);
        return timeline_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        frames_.clear();
        timeline_.clear();
    }
    /// Waits until `done(frames)` holds; false after 20 s.
    template <class F>
    bool waitFor(F done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done(frames_, timeline_); });
    }

private:
    std::atomic<const PlaybackEngine*> engine_{nullptr};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<const PreviewFrame>> frames_;
    std::vector<std::pair<double, bool>> timeline_;
};

bool waitUntil(const std::function<bool()>& done, double seconds = 20) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Movie {
    ScratchFolder dir;
    fs::path file;
    std::vector<double> times;
    std::vector<VideoFrame> pictures;
    double duration = 0;

    /// `count` pictures at `rate` per second from `start`, a keyframe every 2 x `rate`.
    Movie(int count, int rate, double end, double start = 0) : file(dir.path("raw.mov")) {
        times = evenTimes(count, rate, start);
        writeCapture(file, times, end, rate);
        pictures = readAll(file);
        duration = MovieReader::probe(file).duration;
    }
    const VideoFrame& at(double t) const { return pictures[std::size_t(expectedIndex(times, t))]; }
};

TEST(PlaybackEngineTest, OpensPausedOnTheFrameAtZeroAndSeeksExactly) {
    // Pictures starting late in their own time line: the first one is the base.
    const Movie movie(90, 30, 3.0 + 0.25, 0.25);
    ASSERT_EQ(movie.pictures.size(), 90u);
    const RecordingSession session = movingSession(movie.file);
    const auto composer = previewComposer(session, movie.duration);
    PlaybackEngine engine(movie.file, movie.duration, 60, composer);
    ASSERT_TRUE(engine.waitUntilSettled(20));
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_EQ(engine.currentTime(), 0.0);
    EXPECT_EQ(engine.fps(), 60);
    EXPECT_EQ(engine.duration(), movie.duration);
    auto f = engine.currentFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->time, 0.0);
    EXPECT_EQ(f->index, -1);
    EXPECT_EQ(f->stride, f->width * 4);
    expectComposersFrame(*f, *composer, movie.at(0));

    // Forward, back within and beyond what was decoded, off the frame grid, a hair before a
    // picture's time, the last picture before the keyframe at 2 s, past the end (clamped).
    const double targets[] = {1.5, 1.2, 0.1, 2.9, 2.5 - 0.0005, 59.0 / 30, 1.0 / 3, 0.0, 2.0 / 60, 2.95, 7.0};
    std::uint64_t serial = f->serial;
    for (double t : targets) {
        SCOPED_TRACE(::testing::Message() << "seek " << t);
        engine.seek(t);
        ASSERT_TRUE(engine.waitUntilSettled(20));
        const double clamped = std::min(t, movie.duration);
        EXPECT_EQ(engine.currentTime(), clamped);
        f = engine.currentFrame();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->time, clamped);
        EXPECT_EQ(f->index, -1);
        EXPECT_GT(f->serial, serial);
        serial = f->serial;
        expectComposersFrame(*f, *composer, movie.at(clamped));
    }
    EXPECT_GE(engine.stats().stills, std::int64_t(std::size(targets)));
    EXPECT_EQ(engine.stats().presented, 0);
}

TEST(PlaybackEngineTest, PlaysEveryFrameAtItsTimeThenPausesOnTheLastAndPlayStartsOver) {
    // Captures at 60 per second, played at 30 frames per second: frame i shows picture 2i.
    const Movie movie(60, 60, 1.0);
    const RecordingSession session = stillSession(movie.file);
    const auto composer = previewComposer(session, movie.duration, 0.05, 30);
    Recorder recorder;
    PlaybackEngine engine(movie.file, movie.duration, 30, composer, recorder.listener());
    recorder.attach(&engine);
    ASSERT_TRUE(engine.waitUntilSettled(20));
    ASSERT_TRUE(recorder.waitFor([](auto& fs, auto&) { return !fs.empty(); }));  // the listener has run
    recorder.clear();

    engine.play();
    EXPECT_TRUE(engine.isPlaying());
    ASSERT_TRUE(waitUntil([&] { return !engine.isPlaying(); }));
    ASSERT_TRUE(recorder.waitFor([](auto&, auto& timeline) { return !timeline.empty() && !timeline.back().second; }));
    const auto frames = recorder.frames();
    ASSERT_FALSE(frames.empty());
    std::int64_t previous = 0;
    for (const auto& f : frames) {
        ASSERT_GT(f->index, previous) << "frames in order, each once, from frame 1";
        previous = f->index;
        EXPECT_EQ(f->time, double(f->index) / 30);
        EXPECT_EQ(indexShown(*f, *composer), expectedIndex(movie.times, f->time)) << f->time;
    }
    expectComposersFrame(*frames[frames.size() / 2], *composer, movie.at(frames[frames.size() / 2]->time));
    // The end: paused on the last frame.
    EXPECT_EQ(frames.back()->index, 29);
    EXPECT_EQ(engine.currentFrame()->index, 29);
    EXPECT_EQ(engine.currentTime(), 29.0 / 30);
    const auto timeline = recorder.timeline();
    ASSERT_GE(timeline.size(), 2u);
    EXPECT_EQ(timeline.front(), std::make_pair(0.0, true));
    EXPECT_EQ(timeline.back(), std::make_pair(29.0 / 30, false));
    const PlaybackStats stats = engine.stats();
    EXPECT_EQ(stats.presented, std::int64_t(frames.size()));
    EXPECT_EQ(stats.presented + stats.dropped, 29);

    // Playing from the end starts again at 0.
    recorder.clear();
    engine.play();
    ASSERT_TRUE(recorder.waitFor([](auto& fs, auto&) { return fs.size() >= 2; }));
    engine.pause();
    const auto again = recorder.frames();
    EXPECT_EQ(again[0]->time, 0.0);
    EXPECT_EQ(indexShown(*again[0], *composer), 0);
    EXPECT_GE(again[1]->index, 1);
    EXPECT_EQ(again[1]->time, double(again[1]->index) / 30);
    EXPECT_FALSE(engine.isPlaying());
    // Paused on the frame on screen; a later play goes on after it.
    ASSERT_TRUE(waitUntil([&] { return recorder.timeline().size() >= 2; }));
    const auto shown = engine.currentFrame();
    EXPECT_EQ(engine.currentTime(), shown->time);
    EXPECT_EQ(recorder.timeline().back(), std::make_pair(shown->time, false));
    recorder.clear();
    engine.play();
    ASSERT_TRUE(recorder.waitFor([](auto& fs, auto&) { return !fs.empty(); }));
    engine.pause();
    EXPECT_GT(recorder.frames()[0]->index, shown->index);
}

TEST(PlaybackEngineTest, WithATimeMapEveryFrameShowsThePictureOfItsRecordingTime) {
    // 3 s at 30 pictures a second; the cut [0.5, 1.5] and 2x over [2, 3] leave 2 s of output.
    const Movie movie(90, 30, 3.0);
    Project project;
    project.cuts = {{0.5, 1.5}};
    project.speeds = {{2, 3, Speed::x2}};
    const auto map = std::make_shared<const TimeMap>(project, movie.duration);
    ASSERT_DOUBLE_EQ(map->outputDuration(), 1.5);
    const RecordingSession session = stillSession(movie.file);
    const auto composer = previewComposer(session, map->outputDuration(), 0.05, 30);
    Recorder recorder;
    PlaybackEngine engine(movie.file, map->outputDuration(), 30, composer, recorder.listener(), map);
    recorder.attach(&engine);
    ASSERT_TRUE(engine.waitUntilSettled(20));
    EXPECT_EQ(engine.duration(), 1.5);

    // Seeks are output times: before the cut, at its edge, in the fast piece, back again.
    for (double t : {0.2, 0.5, 1.2, 0.4, 1.5}) {
        SCOPED_TRACE(t);
        engine.seek(t);
        ASSERT_TRUE(engine.waitUntilSettled(20));
        EXPECT_EQ(engine.currentTime(), t);
        const auto f = engine.currentFrame();
        EXPECT_EQ(f->time, t);
        EXPECT_EQ(indexShown(*f, *composer), expectedIndex(movie.times, map->toRecording(t)));
    }

    // Played through, across the cut and the fast piece, to the output's last frame.
    engine.seek(0);
    ASSERT_TRUE(engine.waitUntilSettled(20));
    recorder.clear();
    engine.play();
    ASSERT_TRUE(waitUntil([&] { return !engine.isPlaying(); }));
    const auto frames = recorder.frames();
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames)
        EXPECT_EQ(indexShown(*f, *composer), expectedIndex(movie.times, map->toRecording(f->time))) << f->time;
    EXPECT_EQ(frames.back()->index, 44);
}

bool samePixels(const PreviewFrame& a, const PreviewFrame& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = 0; y < a.height; ++y)
        if (!std::equal(a.pixels.get() + std::ptrdiff_t(y) * a.stride, a.pixels.get() + std::ptrdiff_t(y) * a.stride + a.width * 4,
                        b.pixels.get() + std::ptrdiff_t(y) * b.stride))
            return false;
    return true;
}

TEST(PlaybackEngineTest, ANewTimelineInPlaceShowsAFreshEnginesFramesAndPlaysIt) {
    // 4 s at 30 pictures a second, a keyframe every 60: a fresh engine decodes up to 59
    // pictures for a still, the one that takes the new timeline none it already holds.
    const Movie movie(120, 30, 4.0);
    const RecordingSession session = stillSession(movie.file);
    const auto mapOf = [&](std::vector<TimeRange> cuts, std::vector<SpeedRange> speeds) {
        Project project;
        project.cuts = std::move(cuts);
        project.speeds = std::move(speeds);
        return std::make_shared<const TimeMap>(project, movie.duration);
    };
    struct Case {
        const char* name;
        std::shared_ptr<const TimeMap> map;  // null: the recording as it is
    };
    const Case cases[] = {
        {"a cut", mapOf({{0.5, 1.0}}, {})},
        {"two cuts and a fast piece", mapOf({{0.2, 0.6}, {2.5, 3.0}}, {{1.0, 2.0, Speed::x2}})},
        {"nothing cut", nullptr},
    };
    const auto startMap = mapOf({{2.0, 3.0}}, {});
    Recorder recorder;
    PlaybackEngine engine(movie.file, startMap->outputDuration(), 30,
                          previewComposer(session, startMap->outputDuration(), 0.05, 30), recorder.listener(), startMap);
    recorder.attach(&engine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double duration = c.map ? c.map->outputDuration() : movie.duration;
        const auto composer = previewComposer(session, duration, 0.05, 30);
        // The recording moment 1.4 s (picture 42), where the new timeline has it.
        engine.seek(engine.timeMap() ? *engine.timeMap()->toOutput(1.4) : 1.4);
        ASSERT_TRUE(engine.waitUntilSettled(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // read-ahead settles
        const std::int64_t decodedBefore = engine.stats().decoded;
        const double at = c.map ? *c.map->toOutput(1.4) : 1.4;
        engine.setTimeline(c.map, duration, composer, at);
        EXPECT_EQ(engine.timeMap(), c.map);
        EXPECT_EQ(engine.duration(), duration);
        EXPECT_EQ(engine.composer(), composer);
        ASSERT_TRUE(engine.waitUntilSettled(20));
        EXPECT_LE(engine.stats().decoded - decodedBefore, 4) << "no seek back to the keyframe";

        PlaybackEngine fresh(movie.file, duration, 30, composer, {}, c.map);
        // At the moment taken over, then seeks about the new timeline: a fresh engine's frames.
        for (double t : {at, 0.0, duration * 0.4, duration * 0.8, at + 0.1}) {
            SCOPED_TRACE(t);
            if (t != at) engine.seek(t);
            fresh.seek(t);
            ASSERT_TRUE(engine.waitUntilSettled(20));
            ASSERT_TRUE(fresh.waitUntilSettled(20));
            const auto shown = engine.currentFrame();
            EXPECT_EQ(shown->time, fresh.currentFrame()->time);
            EXPECT_TRUE(samePixels(*shown, *fresh.currentFrame()));
            EXPECT_EQ(indexShown(*shown, *composer),
                      expectedIndex(movie.times, c.map ? c.map->toRecording(t) : t));
        }

        // Playing afterwards plays the new timeline through to its own last frame.
        engine.seek(duration * 0.5);
        ASSERT_TRUE(engine.waitUntilSettled(20));
        recorder.clear();
        engine.play();
        ASSERT_TRUE(waitUntil([&] { return !engine.isPlaying(); }));
        const auto frames = recorder.frames();
        ASSERT_FALSE(frames.empty());
        for (const auto& f : frames) {
            EXPECT_EQ(f->composerGeneration, engine.currentFrame()->composerGeneration);
            EXPECT_EQ(indexShown(*f, *composer),
                      expectedIndex(movie.times, c.map ? c.map->toRecording(f->time) : f->time))
                << f->time;
        }
        EXPECT_EQ(frames.back()->index, Renderer::frameCount(duration, 30) - 1);
    }
}

TEST(PlaybackEngineTest, ANewTimelineWhilePlayingGoesOnPlayingIt) {
    const Movie movie(120, 30, 4.0);
    const RecordingSession session = stillSession(movie.file);
    Recorder recorder;
    PlaybackEngine engine(movie.file, movie.duration, 30, previewComposer(session, movie.duration, 0.05, 30),
                          recorder.listener());
    recorder.attach(&engine);
    ASSERT_TRUE(engine.waitUntilSettled(20));
    engine.play();
    ASSERT_TRUE(recorder.waitFor([](auto& fs, auto&) { return fs.size() >= 3; }));
    Project project;
    project.cuts = {{0.0, 2.5}};
    const auto map = std::make_shared<const TimeMap>(project, movie.duration);
    const auto composer = previewComposer(session, map->outputDuration(), 0.2, 30);
    engine.setTimeline(map, map->outputDuration(), composer, 0.25);
    const auto mark = engine.currentFrame();  // anything published later is of the new timeline
    ASSERT_TRUE(waitUntil([&] { return !engine.isPlaying(); }));
    std::vector<std::shared_ptr<const PreviewFrame>> after;
    for (const auto& f : recorder.frames())
        if (f->serial > mark->serial) after.push_back(f);
    ASSERT_GE(after.size(), 2u);
    for (const auto& f : after) {
        EXPECT_GE(f->time, 0.25);
        EXPECT_EQ(indexShown(*f, *composer), expectedIndex(movie.times, map->toRecording(f->time))) << f->time;
    }
    EXPECT_EQ(after.back()->index, Renderer::frameCount(map->outputDuration(), 30) - 1);
    EXPECT_EQ(engine.currentTime(), after.back()->time);
}

/// A sound clock the test moves by hand: playing shows each frame once the test lets the
/// clock reach its time, so nothing depends on how fast the machine is.
struct SteppedClock : AudioClock {
    std::atomic<double> time{0};
    std::optional<double> heardTime() const override { return time.load(); }
};

TEST(PlaybackEngineTest, PlayedFramesAreTheComposersFramesWhileTheCameraMoves) {
    const Movie movie(50, 30, 1.7);
    const RecordingSession session = movingSession(movie.file);
    const auto composer = previewComposer(session, movie.duration);
    Recorder recorder;
    PlaybackEngine engine(movie.file, movie.duration, 60, composer, recorder.listener());
    recorder.attach(&engine);
    const auto clock = std::make_shared<SteppedClock>();
    engine.setAudioClock(clock);
    engine.seek(0.2);
    ASSERT_TRUE(engine.waitUntilSettled(20));
    clock->time = 0.2;
    engine.play();
    // Frame i is due at i / 60: step the clock to each frame's time once the one before showed.
    for (int i = 13; i <= 101; ++i) {
        clock->time = i / 60.0;
        ASSERT_TRUE(recorder.waitFor([&](auto& fs, auto&) { return !fs.empty() && fs.back()->index == i; })) << i;
    }
    ASSERT_TRUE(waitUntil([&] { return !engine.isPlaying(); }));
    const auto frames = recorder.frames();
    int played = 0, blurred = 0;
    for (const auto& f : frames) {
        if (f->index < 0) continue;
        EXPECT_EQ(f->index, 13 + played) << "every frame, in order";
        ++played;
        if (composer->blurSamples(f->time) > 1) ++blurred;
        if (played % 4 == 0) expectComposersFrame(*f, *composer, movie.at(f->time));
    }
    EXPECT_EQ(played, 101 - 13 + 1);
    EXPECT_GT(blurred, 10);  // the case really has motion blur in it
    const PlaybackStats stats = engine.stats();
    EXPECT_EQ(stats.presented, played);
    EXPECT_EQ(stats.dropped, 0);
    EXPECT_EQ(engine.currentTime(), 101 / 60.0);
}

TEST(PlaybackEngineTest, NewComposerWhilePausedRecomposesTheSameTimeAndOldFramesNeverShowAgain) {
    // Long enough that playing shows ten frames even where composing falls behind and
    // frames are dropped (under a sanitizer); the test pauses long before the end.
    const Movie movie(240, 30, 8.0);
    const RecordingSession session = stillSession(movie.file);
    const auto first = previewComposer(session, movie.duration, 0.05);
    Recorder recorder;
    PlaybackEngine engine(movie.file, movie.duration, 60, first, recorder.listener());
    recorder.attach(&engine);
    engine.seek(0.75);
    ASSERT_TRUE(engine.waitUntilSettled(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // read-ahead settles
    const PlaybackStats before = engine.stats();
    const auto old = engine.currentFrame();

    const auto second = previewComposer(session, movie.duration, 0.2);
    recorder.clear();
    engine.setComposer(second);
    EXPECT_EQ(engine.composer(), second);
    ASSERT_TRUE(engine.waitUntilSettled(20));
    const auto now = engine.currentFrame();
    EXPECT_EQ(now->time, 0.75);
    EXPECT_EQ(now->index, -1);
    EXPECT_GT(now->composerGeneration, old->composerGeneration);
    EXPECT_EQ(engine.currentTime(), 0.75);
    EXPECT_EQ(engine.stats().stills, before.stills + 1);
    EXPECT_EQ(engine.stats().decoded, before.decoded);  // the picture on screen is composed again
    expectComposersFrame(*now, *second, movie.at(0.75));
    EXPECT_NE(second->inner(), first->inner());
    EXPECT_EQ(indexShown(*now, *second), expectedIndex(movie.times, 0.75));
    for (const auto& f : recorder.frames()) EXPECT_EQ(f->composerGeneration, now->composerGeneration);

    // While playing: once setComposer returns, only the new look appears.
    engine.play();
    ASSERT_TRUE(recorder.waitFor([](auto& fs, auto&) { return fs.size() >= 4; }));
    const auto third = previewComposer(session, movie.duration, 0.0);
    engine.setComposer(third);
    const auto mark = engine.currentFrame();  // anything published later is new
    ASSERT_TRUE(recorder.waitFor([&](auto& fs, auto&) {
        return std::count_if(fs.begin(), fs.end(), [&](auto& f) { return f->serial > mark->serial; }) >= 6;
    }));
    engine.pause();
    std::vector<std::shared_ptr<const PreviewFrame>> after;
    for (const auto& f : recorder.frames())
        if (f->serial > mark->serial) after.push_back(f);
    for (const auto& f : after) {
        EXPECT_EQ(f->composerGeneration, now->composerGeneration + 1);
        EXPECT_GT(f->time, mark->time);
        EXPECT_EQ(indexShown(*f, *third), expectedIndex(movie.times, f->time));
    }
    expectComposersFrame(*after.back(), *third, movie.at(after.back()->time));
}

TEST(PlaybackEngineTest, TheLatestOfABurstOfSeeksWins) {
    const Movie movie(120, 30, 4.0);
    const RecordingSession session = stillSession(movie.file);
    const auto composer = previewComposer(session, movie.duration);
    Recorder recorder;
    PlaybackEngine engine(movie.file, movie.duration, 60, composer, recorder.listener());
    recorder.attach(&engine);
    ASSERT_TRUE(engine.waitUntilSettled(20));
    ASSERT_TRUE(recorder.waitFor([](auto& fs, auto&) { return !fs.empty(); }));
    recorder.clear();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> pick(0, 4.0);
    double last = 0;
    for (int i = 0; i < 60; ++i) engine.seek(last = pick(rng));
    ASSERT_TRUE(engine.waitUntilSettled(20));
    EXPECT_EQ(engine.currentTime(), last);
    const auto f = engine.currentFrame();
    EXPECT_EQ(f->time, last);
    EXPECT_EQ(indexShown(*f, *composer), expectedIndex(movie.times, last));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto frames = recorder.frames();
    EXPECT_LT(frames.size(), 20u) << "stale seeks are skipped";
    EXPECT_EQ(frames.back()->time, last) << "nothing older after the latest";
    for (const auto& g : frames) EXPECT_EQ(indexShown(*g, *composer), expectedIndex(movie.times, g->time));
    // The sound hears of the jumps, the last one last.
    ASSERT_TRUE(recorder.waitFor([&](auto&, auto& t) { return !t.empty() && t.back().first == last; }));
}

TEST(PlaybackEngineTest, DragsShowOnlyFramesOfAskedTimesAndEndOnTheLast) {
    // Keyframes at 0, 2, 4 and 6 s. Seeks come faster than the decoder goes, so frames for
    // times asked on the way are shown while it goes on to the latest.
    const Movie movie(240, 30, 8.0);
    const RecordingSession session = stillSession(movie.file);
    const auto composer = previewComposer(session, movie.duration);
    struct Drag {
        double from, step;  // seconds of recording per seek
        int seeks;
        int pauseMicroseconds;
    };
    const Drag drags[] = {{0.1, 4.0 / 60, 100, 500}, {0.5, 1.0 / 60, 90, 0}, {7.5, -1.0 / 60, 120, 300}, {6.5, -0.1, 60, 0}};
    for (const Drag& d : drags) {
        SCOPED_TRACE(::testing::Message() << "drag from " << d.from << " by " << d.step);
        Recorder recorder;
        PlaybackEngine engine(movie.file, movie.duration, 60, composer, recorder.listener());
        recorder.attach(&engine);
        engine.seek(d.from);
        ASSERT_TRUE(engine.waitUntilSettled(20));
        ASSERT_TRUE(recorder.waitFor([&](auto& fs, auto&) { return !fs.empty() && fs.back()->time == d.from; }));
        recorder.clear();
        std::vector<double> asked;
        for (int k = 0; k < d.seeks; ++k) {
            asked.push_back(d.from + d.step * k);
            engine.seek(asked.back());
            std::this_thread::sleep_for(std::chrono::microseconds(d.pauseMicroseconds));
        }
        ASSERT_TRUE(engine.waitUntilSettled(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto frames = recorder.frames();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back()->time, asked.back()) << "the latest seek wins";
        for (const auto& f : frames) {
            EXPECT_TRUE(std::find(asked.begin(), asked.end(), f->time) != asked.end()) << f->time;
            EXPECT_EQ(indexShown(*f, *composer), expectedIndex(movie.times, f->time)) << f->time;
        }
        expectComposersFrame(*frames[frames.size() / 2], *composer, movie.at(frames[frames.size() / 2]->time));
    }
}

TEST(PlaybackEngineTest, ForwardSeeksWithinAKeyframeIntervalReadOnAndStepsBackNeedNoSeek) {
    // Keyframes at 0, 2 and 4 s (30 pictures per second, one every 60).
    const Movie movie(180, 30, 6.0);
    const RecordingSession session = stillSession(movie.file);
    const auto composer = previewComposer(session, movie.duration);
    PlaybackEngine engine(movie.file, movie.duration, 60, composer);
    ASSERT_TRUE(engine.waitUntilSettled(20));
    const auto settle = [&](double t) {
        engine.seek(t);
        EXPECT_TRUE(engine.waitUntilSettled(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // read-ahead fills up
        EXPECT_EQ(indexShown(*engine.currentFrame(), *composer), expectedIndex(movie.times, t)) << t;
        return engine.stats().decoded;
    };
    // Pictures decoded beyond the one needed, at most: the read-ahead on the way (3), the
    // one being decoded as it stops, and one of the stream before.
    const std::int64_t ahead = 5;
    std::int64_t d0 = settle(3.0);
    const std::int64_t d1 = settle(3.5);
    EXPECT_LE(d1 - d0, 15 + ahead) << "read on from 3 s, not from the keyframe at 2 s (45 pictures)";
    const std::int64_t d2 = settle(3.2);
    EXPECT_LE(d2 - d1, ahead) << "a step back among the pictures kept";
    const std::int64_t d3 = settle(4.1);
    EXPECT_LE(d3 - d2, 3 + 1 + ahead) << "past the next keyframe: from there";
    const std::int64_t d4 = settle(0.5);
    EXPECT_GE(d4 - d3, 15) << "another interval: a seek";
    EXPECT_LE(d4 - d3, 15 + 1 + ahead);
}

TEST(PlaybackEngineTest, SeeksAroundKeyframesShowTheRulesPictureWhateverThePictureTimes) {
    // Uneven capture times (jitter, a still screen for half a second): the time of the picture
    // after the one a seek stops at is the file's, never a guess.
    ScratchFolder dir;
    const fs::path file = dir.path("raw.mov");
    std::vector<double> written;
    for (int k = 0; k < 150; ++k) written.push_back(k / 30.0 + ((k * 7) % 5 - 2) * 0.002 + (k >= 100 ? 0.5 : 0.0));
    writeCapture(file, written, written.back() + 1.0 / 30, 30);
    const std::vector<VideoFrame> pictures = readAll(file);
    ASSERT_EQ(pictures.size(), written.size());
    std::vector<double> times;
    for (const VideoFrame& p : pictures) times.push_back(p.time);
    std::vector<std::size_t> keys;  // pictures that are keyframes, after the first
    for (double k : MovieReader(file).keyframeTimes())
        for (std::size_t j = 1; j < times.size(); ++j)
            if (times[j] == k) keys.push_back(j);
    ASSERT_GE(keys.size(), 2u);

    const double duration = MovieReader::probe(file).duration;
    const RecordingSession session = stillSession(file);
    const auto composer = previewComposer(session, duration);
    PlaybackEngine engine(file, duration, 60, composer);
    ASSERT_TRUE(engine.waitUntilSettled(20));
    const auto expectShows = [&](double t) {
        SCOPED_TRACE(::testing::Message() << "seek " << t);
        engine.seek(t);
        ASSERT_TRUE(engine.waitUntilSettled(20));
        const auto f = engine.currentFrame();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->time, t);
        EXPECT_EQ(indexShown(*f, *composer), expectedIndex(times, t));
    };
    for (std::size_t j : keys) {
        const double key = times[j] - times[0];
        // From another keyframe interval (a fresh seek), the last picture before the keyframe;
        // then a hair before the keyframe's time, then within the rule's tolerance of it.
        expectShows(j < times.size() / 2 ? duration : 0.0);
        expectShows(times[j - 1] - times[0]);
        expectShows(key - 0.0015);
        expectShows(key - 0.0005);
        expectShows(j < times.size() / 2 ? duration : 0.0);
        expectShows(key - 0.0015);
    }
    expectShows(0.0);
    expectShows(times.back() - times[0]);  // the last picture: nothing after it
}

TEST(PlaybackEngineTest, FollowsTheSoundsClockWhileItAnswers) {
    struct FixedClock : AudioClock {
        std::optional<double> heardTime() const override { return 0.3; }
    };
    const Movie movie(60, 30, 2.0);
    const RecordingSession session = stillSession(movie.file);
    PlaybackEngine engine(movie.file, movie.duration, 30, previewComposer(session, movie.duration, 0.05, 30));
    ASSERT_TRUE(engine.waitUntilSettled(20));
    engine.setAudioClock(std::make_shared<FixedClock>());
    engine.play();
    ASSERT_TRUE(waitUntil([&] { return engine.currentFrame()->index == 9; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(engine.currentFrame()->index, 9) << "frame 10 is not due while the sound is at 0.3 s";
    EXPECT_EQ(engine.currentTime(), 0.3);
    EXPECT_TRUE(engine.isPlaying());
    engine.setAudioClock(nullptr);  // runs on from 0.3 on the monotonic clock
    ASSERT_TRUE(waitUntil([&] { return engine.currentFrame()->index > 9; }));
}

TEST(PlaybackEngineTest, ADamagedMovieEndsEarlyAndBadFilesThrow) {
    ScratchFolder dir;
    const fs::path cut = dir.path("cut.mov");
    writeCapture(cut, evenTimes(120, 60), 2.0, 60);
    fs::resize_file(cut, fs::file_size(cut) * 6 / 10);
    const RecordingSession session = stillSession(cut);
    {
        PlaybackEngine engine(cut, 2.0, 60, previewComposer(session, 2.0));
        ASSERT_TRUE(engine.waitUntilSettled(20));
        engine.seek(1.9);
        ASSERT_TRUE(engine.waitUntilSettled(20));
        const int held = indexShown(*engine.currentFrame(), *engine.composer());
        EXPECT_GT(held, 0);
        EXPECT_LT(held, 119);
        engine.seek(1.5);
        engine.play();
        ASSERT_TRUE(waitUntil([&] { return !engine.isPlaying(); }));
        EXPECT_EQ(engine.currentFrame()->index, 119);
        EXPECT_EQ(indexShown(*engine.currentFrame(), *engine.composer()), held);
    }
    const fs::path text = dir.path("text.mov");
    std::ofstream(text) << "not a movie";
    EXPECT_THROW(PlaybackEngine(text, 1.0, 60, previewComposer(session, 1.0)), MediaError);
    EXPECT_THROW(PlaybackEngine(dir.path("absent.mov"), 1.0, 60, previewComposer(session, 1.0)), MediaError);
    const fs::path audio = dir.path("audio.m4a");
    run("ffmpeg -v error -f lavfi -i sine=duration=0.3 -c:a aac " + quoted(audio));
    EXPECT_THROW(PlaybackEngine(audio, 1.0, 60, previewComposer(session, 1.0)), RenderError);
}

TEST(PlaybackEngineTest, StopsPromptlyWhateverItIsDoing) {
    const Movie movie(240, 60, 4.0);
    const RecordingSession session = movingSession(movie.file);
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        auto engine = std::make_unique<PlaybackEngine>(movie.file, movie.duration, 60,
                                                       previewComposer(session, movie.duration));
        if (mode == 1) engine->seek(3.9);  // mid-seek
        if (mode == 2) {
            engine->play();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            engine->seek(1.9);
        }
        const auto a = Clock::now();
        engine.reset();
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - a).count(), 1.0);
    }
}

}  // namespace
}  // namespace reelwright

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/MediaTestSupport.h"
#include "compose/CursorArt.h"
#include "compose/FrameComposer.h"
#include "compose/ImageRender.h"
#include "render/FrameSelector.h"
#include "media/MediaError.h"
#include "media/RenderError.h"
#include "render/Renderer.h"
#include "sound/InputSounds.h"
#include "edit/OutputTimeline.h"
#include "edit/TimeMap.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

/// A capture like the recorder's: changed pictures only, fine time base, QuickTime, held to `end`.
void writeCapture(const fs::path& file, int width, int height, const std::vector<double>& times, double end) {
    MovieWriterSettings s;
    s.container = MovieWriterSettings::Container::mov;
    s.timeScale = 90000;
    s.fragmented = true;
    writeIndexedMovie(file, width, height, times, s, end);
}

/// A recording without activity: the camera stays at zoom 1 and the pointer rests in the
/// bottom-left corner, away from the index bands' sampling row.
RecordingSession stillSession(const fs::path& movie, int width, int height) {
    RecordingSession s;
    s.videoURL = movie;
    s.width = width;
    s.height = height;
    s.pixelsPerPoint = 1;
    s.cursor = {{0, 1, double(height - 1)}};
    s.keys = std::vector<KeyEvent>{};
    return s;
}

RenderSettings silent() {
    RenderSettings s;
    s.clickSounds = false;
    s.keyboardSounds = false;
    s.outputWidth = 640;
    return s;
}

/// The source index the selection rule picks at output time t.
int expectedIndex(const std::vector<double>& times, double t) {
    int k = 0;
    for (int j = 1; j < int(times.size()); ++j)
        if (times[j] - times[0] <= t + 0.001) k = j;
    return k;
}

/// Index shown on a decoded export picture, read inside the screen card.
int indexInExport(const VideoFrame& v, const IntRect& canvas, const IntRect& inner) {
    const double top = double(canvas.height - inner.y - inner.height);  // bottom-up -> top-down
    return readIndex(v.frame->data[0], v.frame->linesize[0], double(inner.x), top, double(inner.width),
                     double(inner.height));
}

TEST(FrameSelectorTest, PicksLatestPictureCountedFromTheFirstWithinOneMillisecond) {
    // Source times deliberately not starting at 0: the first picture is the base.
    const std::vector<double> times = {5.0, 5.0004, 5.1, 5.2012, 5.6};
    struct Case {
        double t;
        int index;
    };
    const Case cases[] = {
        {0.0, 1},     // 0.0004 after the base is within the tolerance
        {0.0985, 1},
        {0.099, 2},   // 0.1 <= 0.099 + 0.001
        {0.2, 2},     // 0.2012 is too late for 0.2
        {0.2005, 3},  // ... but on time for 0.2005
        {0.59, 3},
        {7.0, 4},     // held after the end
    };
    std::size_t served = 0;
    FrameSelector selector([&]() -> std::optional<VideoFrame> {
        if (served == times.size()) return std::nullopt;
        VideoFrame f;
        f.time = times[served];
        f.width = int(served);  // carries the index
        ++served;
        return f;
    });
    for (const Case& c : cases) {
        const VideoFrame* f = selector.at(c.t);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->width, c.index) << "t=" << c.t;
    }
    // Pictures are pulled only as far as needed.
    FrameSelector lazy([&, n = 0]() mutable -> std::optional<VideoFrame> {
        VideoFrame f;
        f.time = n++ * 0.5;
        return f;
    });
    lazy.at(0);
    EXPECT_EQ(lazy.taken(), 1);
    lazy.at(1.0);
    EXPECT_EQ(lazy.taken(), 3);

    FrameSelector empty([] { return std::optional<VideoFrame>(); });
    EXPECT_EQ(empty.at(0), nullptr);
}

TEST(RendererTest, FrameCountIsWholeFramesOfTheDurationAtLeastOne) {
    struct Case {
        double duration;
        std::int64_t frames;
    };
    for (const Case c : {Case{10.02, 601}, {10.0, 600}, {0.01, 1}, {0.0, 1}, {1.0 / 60, 1}, {600.0, 36000}})
        EXPECT_EQ(Renderer::frameCount(c.duration, 60), c.frames) << c.duration;
    EXPECT_THROW(Renderer::frameCount(std::nan(""), 60), RenderError);
    EXPECT_THROW(Renderer::frameCount(1e300, 60), RenderError);
}

TEST(RendererTest, ExportShowsTheSelectedSourcePictureInEveryFrameAndIsTaggedAsPromised) {
    ScratchFolder dir;
    const fs::path raw = dir.path("raw.mov");
    // Irregular capture times: a 30 fps run, a pause, two pictures within one output
    // interval (the later one wins), one a hair after an output time (still on time).
    const std::vector<double> times = {0, 1 / 30.0, 2 / 30.0, 0.2, 0.2005, 21 / 60.0 + 0.0008, 0.5, 0.75};
    writeCapture(raw, 64, 40, times, 1.0);
    const RecordingSession session = stillSession(raw, 64, 40);
    const fs::path out = dir.path("export.mp4");

    std::vector<double> reported;
    Renderer(session, silent(), CursorArt::fallback()).render(out, [&](double f) { reported.push_back(f); });

    const auto probed = probe(out);
    const auto v = streamOf(probed, "video");
    ASSERT_FALSE(v.is_null());
    EXPECT_TRUE(streamOf(probed, "audio").is_null());
    EXPECT_EQ(v["profile"], "High");
    EXPECT_EQ(v["pix_fmt"], "yuv420p");
    EXPECT_EQ(v["color_primaries"], "bt709");
    EXPECT_EQ(v["color_transfer"], "bt709");
    EXPECT_EQ(v["color_space"], "bt709");
    EXPECT_EQ(v["r_frame_rate"], "60/1");
    EXPECT_EQ(v["nb_read_frames"], "60");

    const FrameComposer composer(session, silent(), CursorArt::fallback(), 1.0, 640, 16);
    EXPECT_EQ(v["width"], composer.canvas().width);
    EXPECT_EQ(v["height"], composer.canvas().height);
    const auto frames = readAll(out);
    ASSERT_EQ(frames.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        EXPECT_NEAR(frames[i].time, i / 60.0, 1e-9);
        EXPECT_EQ(indexInExport(frames[i], composer.canvas(), composer.inner()), expectedIndex(times, i / 60.0))
            << "output frame " << i;
    }
    EXPECT_EQ(reported, (std::vector<double>{0, 10 / 60.0, 20 / 60.0, 30 / 60.0, 40 / 60.0, 50 / 60.0, 1}));
    EXPECT_TRUE(dir.tmpFiles().empty());
    EXPECT_EQ(dir.filesIn(out.parent_path()).size(), 3u);  // raw.mov, export.mp4, tmp
}

// Every exported frame is the composer's frame for its own time (camera moving, pointer
// moving, a click pulse, motion blur, and still stretches where pictures are repeated).
TEST(RendererTest, EveryFrameIsTheComposedFrameOfItsTime) {
    ScratchFolder dir;
    const fs::path raw = dir.path("raw.mov");
    const std::vector<double> times = evenTimes(8, 8);
    writeCapture(raw, 64, 40, times, 1.5);
    RecordingSession session = stillSession(raw, 64, 40);
    session.cursor = {{0, 10, 10}, {0.3, 50, 30}, {0.5, 50, 30}, {0.7, 20, 25}};
    session.clicks = {{0.3, 50, 30}};
    const RenderSettings settings = silent();
    const fs::path out = dir.path("moving.mp4");
    Renderer(session, settings, CursorArt::fallback()).render(out, nullptr);

    const FrameComposer composer(session, settings, CursorArt::fallback(), MovieReader::probe(raw).duration, 640, 16);
    const IntRect canvas = composer.canvas();
    MovieReader source(raw);
    FrameSelector selector([&] { return source.next(); });
    const auto frames = readAll(out);
    ASSERT_EQ(frames.size(), 90u);
    std::vector<std::uint8_t> y(std::size_t(canvas.width * canvas.height)), u(y.size() / 4), v(y.size() / 4);
    int moving = 0;
    for (int i = 0; i < 90; ++i) {
        const double t = i / 60.0;
        if (composer.blurSamples(t) > 1) ++moving;
        renderYUV420(composer.frame(imageOf(*selector.at(t)), t), canvas, y.data(), canvas.width, u.data(),
                     canvas.width / 2, v.data(), canvas.width / 2);
        double diff = 0;
        for (int r = 0; r < canvas.height; ++r)
            for (int c = 0; c < canvas.width; ++c)
                diff += std::abs(int(frames[i].frame->data[0][r * frames[i].frame->linesize[0] + c]) - int(y[r * canvas.width + c]));
        EXPECT_LT(diff / double(y.size()), 1.5) << "frame " << i;
    }
    EXPECT_GT(moving, 10);  // the case really has motion blur in it
}

TEST(RendererTest, FrameCountAndProgressFollowTheCaptureDuration) {
    ScratchFolder dir;
    struct Case {
        double end;
        std::int64_t frames;
    };
    for (const Case c : {Case{10.02, 601}, Case{0.01, 1}}) {
        const fs::path raw = dir.path("raw.mov");
        writeCapture(raw, 64, 40, {0}, c.end);
        const fs::path out = dir.path("out.mp4");
        std::vector<double> reported;
        Renderer(stillSession(raw, 64, 40), silent(), CursorArt::fallback()).render(out, [&](double f) {
            reported.push_back(f);
        });
        EXPECT_EQ(number(streamOf(probe(out), "video"), "nb_read_frames"), double(c.frames)) << c.end;
        ASSERT_GE(reported.size(), 2u);
        EXPECT_EQ(reported.front(), 0.0);
        EXPECT_EQ(reported.back(), 1.0);
        EXPECT_EQ(reported[reported.size() - 2], double((c.frames - 1) / 10 * 10) / double(c.frames));
        EXPECT_EQ(std::int64_t(reported.size()), (c.frames - 1) / 10 + 2);
    }
}

TEST(RendererTest, SoundsAddAMonoAACTrackNoLongerThanTheVideoAndLeaveNoTemporaryFiles) {
    ScratchFolder dir;
    const fs::path raw = dir.path("raw.mov");
    writeCapture(raw, 64, 40, evenTimes(10, 10), 1.0);
    RecordingSession session = stillSession(raw, 64, 40);
    session.clicks = {{0.2, 30, 20}, {0.95, 30, 20}};  // the last one's sound runs past the end
    session.keys = std::vector<KeyEvent>{{0.4, KeyKind::regular}, {0.6, KeyKind::space}};
    RenderSettings settings = silent();
    settings.clickSounds = true;
    settings.keyboardSounds = true;
    const fs::path out = dir.path("with sound.mp4");
    std::ofstream(out) << "an earlier export";

    Renderer(session, settings, CursorArt::fallback()).render(out, nullptr);

    const auto probed = probe(out);
    const auto v = streamOf(probed, "video");
    const auto a = streamOf(probed, "audio");
    ASSERT_FALSE(a.is_null());
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["channels"], 1);
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_LE(number(a, "duration"), number(v, "duration") + 1e-3);
    EXPECT_EQ(v["nb_read_frames"], "60");
    EXPECT_TRUE(dir.tmpFiles().empty());
    EXPECT_EQ(dir.filesIn(out.parent_path()).size(), 3u);
}

TEST(RendererTest, CancellingKeepsTheEarlierFileAndLeavesNoTemporaryFiles) {
    ScratchFolder dir;
    const fs::path raw = dir.path("raw.mov");
    writeCapture(raw, 64, 40, evenTimes(30, 30), 2.0);
    for (bool sounds : {false, true}) {
        SCOPED_TRACE(sounds ? "with sounds" : "silent");
        RecordingSession session = stillSession(raw, 64, 40);
        session.clicks = {{0.5, 10, 10}};
        RenderSettings settings = silent();
        settings.clickSounds = sounds;
        const fs::path out = dir.path("out.mp4");
        std::ofstream(out) << "earlier";
        std::stop_source stop;
        EXPECT_THROW(Renderer(session, settings, CursorArt::fallback()).render(out, [&](double f) {
            if (f >= 0.15) stop.request_stop();
        }, stop.get_token()),
                     OperationCancelled);
        std::ifstream in(out);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content, "earlier");
        EXPECT_TRUE(dir.tmpFiles().empty());
        EXPECT_EQ(dir.filesIn(out.parent_path()).size(), 3u);
    }
}

TEST(RendererTest, BadInputFailsWithItsTextAndLeavesNothingBehind) {
    ScratchFolder dir;
    const fs::path good = dir.path("good.mov");
    writeCapture(good, 64, 40, {0}, 0.2);
    const fs::path text = dir.path("text.mov");
    std::ofstream(text) << "not a movie";
    const fs::path audio = dir.path("audio.m4a");
    run("ffmpeg -v error -f lavfi -i sine=duration=0.3 -c:a aac " + quoted(audio));
    const fs::path cut = dir.path("cut.mp4");
    writeIndexedMovie(cut, 64, 40, evenTimes(30, 60), MovieWriterSettings::constantRate(64, 40, 60));
    fs::resize_file(cut, fs::file_size(cut) / 2);
    std::ofstream(dir.path("a file")) << "x";

    struct Case {
        const char* name;
        fs::path movie;
        int width, height;
        fs::path out;
        std::string text;  // expected in what()
    };
    const fs::path out = dir.path("out.mp4");
    const Case cases[] = {
        {"missing movie", dir.path("absent.mov"), 64, 40, out, "absent.mov"},
        {"not a movie", text, 64, 40, out, "text.mov"},
        {"cut short", cut, 64, 40, out, "cut.mp4"},
        {"audio only", audio, 64, 40, out, "The recording has no video track."},
        {"zero width", good, 0, 40, out, "0 x 40"},
        {"negative height", good, 64, -4, out, "64 x -4"},
        {"no such folder", good, 64, 40, dir.path("nowhere/out.mp4"), "nowhere"},
        {"folder is a file", good, 64, 40, dir.path("a file/out.mp4"), "a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool sounds : {false, true}) {
            RecordingSession session = stillSession(c.movie, c.width, c.height);
            session.clicks = {{0.1, 5, 5}};
            RenderSettings settings = silent();
            settings.clickSounds = sounds;
            try {
                Renderer(session, settings, CursorArt::fallback()).render(c.out, nullptr);
                ADD_FAILURE() << "no error";
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
            }
            EXPECT_FALSE(fs::exists(c.out));
            EXPECT_TRUE(dir.tmpFiles().empty());
        }
    }
    for (const auto& name : dir.filesIn(dir.path("")))
        EXPECT_EQ(name.find("Reelwright-"), std::string::npos) << name;
}

// Busy content (fresh noise every picture) must get the bit rate the encoder is asked for. Six
// seconds: with one frame thread a core, libx264's rate control answers some twenty pictures late,
// which on a two-second clip alone overshoots the rate by half.
TEST(RendererTest, BusyContentGetsAboutTwentyMegabitsPerSecond) {
    ScratchFolder dir;
    const fs::path raw = dir.path("noise.mov");
    {
        MovieWriterSettings s = MovieWriterSettings::constantRate(480, 300, 60);
        s.averageBitRate = 40'000'000;
        MovieWriter w(raw, s);
        std::mt19937 rng(7);
        for (int i = 0; i < 360; ++i) {
            auto f = w.newFrame();
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < (p ? 150 : 300); ++y)
                    for (int x = 0; x < (p ? 240 : 480); ++x) f.data(p)[y * f.stride(p) + x] = std::uint8_t(16 + rng() % 220);
            w.append(std::move(f), i / 60.0);
        }
        w.finish();
    }
    RenderSettings settings = silent();
    settings.outputWidth = 1920;
    const fs::path out = dir.path("busy.mp4");
    Renderer(stillSession(raw, 480, 300), settings, CursorArt::fallback()).render(out, nullptr);
    const double bitRate = number(streamOf(probe(out), "video"), "bit_rate");
    EXPECT_GT(bitRate, 15e6);
    EXPECT_LT(bitRate, 25e6);
}

/// The bytes of a file.
std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

/// A moving recording with clicks and keys: camera, pointer, motion blur and both sounds.
RecordingSession movingSession(const fs::path& movie) {
    RecordingSession session = stillSession(movie, 64, 40);
    session.cursor = {{0, 10, 10}, {0.3, 50, 30}, {0.5, 50, 30}, {0.7, 20, 25}, {1.2, 60, 5}};
    session.clicks = {{0.3, 50, 30}, {1.1, 20, 25}};
    session.keys = std::vector<KeyEvent>{{0.4, KeyKind::regular}, {0.9, KeyKind::enter}};
    return session;
}

// A project that changes no time and owns no zooms renders by the path of a recording without
// one: the same bytes, sound and all.
TEST(RendererTest, AnUneditedProjectRendersTheSameBytesAsNoProject) {
    ScratchFolder dir;
    const fs::path raw = dir.path("raw.mov");
    writeCapture(raw, 64, 40, evenTimes(12, 8), 1.5);
    const RecordingSession session = movingSession(raw);
    RenderSettings settings = silent();
    settings.clickSounds = true;
    settings.keyboardSounds = true;

    const fs::path plain = dir.path("plain.mp4");
    Renderer(session, settings, CursorArt::fallback()).render(plain, nullptr);
    Project unedited;
    unedited.settings = settings;
    Project split = unedited;
    split.splits = {0.5, 1.0};
    for (const auto& [name, project] : {std::pair{"unedited", unedited}, std::pair{"split only", split}}) {
        const fs::path out = dir.path(std::string(name) + ".mp4");
        Renderer(session, project, CursorArt::fallback()).render(out, nullptr);
        EXPECT_EQ(bytesOf(out), bytesOf(plain)) << name;
    }
    EXPECT_FALSE(streamOf(probe(plain), "audio").is_null());
}

/// The sounds in mono 48 kHz samples: each run of samples above a threshold that follows at
/// least 0.1 s of quiet, as (start, length) in seconds.
std::vector<std::pair<double, double>> soundBursts(std::span<const float> samples) {
    std::vector<std::pair<double, double>> bursts;
    constexpr double rate = 48000, quiet = 0.1;
    double last = -1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) < 0.01) continue;
        const double t = double(i) / rate;
        if (last < 0 || t - last > quiet) bursts.push_back({t, 0});
        bursts.back().second = t - bursts.back().first;
        last = t;
    }
    return bursts;
}

/// A movie's sound track decoded to mono 48 kHz samples.
std::vector<float> decodedSound(const fs::path& movie) {
    const std::string raw = run("ffmpeg -v error -i " + quoted(movie) + " -map 0:a -f f32le -ac 1 -ar 48000 - 2>/dev/null");
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

// Cuts and a 2x range: the movie lasts the kept length, every frame shows the recording's
// picture at the time the map names (at 2x every other one), and each click sounds at its
// output time with its own length; the one inside the cut is gone.
TEST(RendererTest, AProjectsCutsAndSpeedsPickTheFramesAndSoundsTheMapNames) {
    ScratchFolder dir;
    const fs::path raw = dir.path("raw.mov");
    const std::vector<double> times = evenTimes(180, 60);
    writeCapture(raw, 64, 40, times, 3.0);
    RecordingSession session = stillSession(raw, 64, 40);
    session.clicks = {{0.3, 5, 35}, {0.7, 5, 35}, {1.2, 5, 35}, {2.0, 5, 35}};
    Project project;
    project.settings = silent();
    project.settings.clickSounds = true;
    project.cuts = {{0.5, 1.0}};
    project.speeds = {{1.5, 2.5, Speed::x2}};
    project.zooms = std::vector<Zoom>{};  // the camera stays out, so the index bands stay readable
    const TimeMap map(project, 3.0);
    ASSERT_DOUBLE_EQ(map.outputDuration(), 2.0);
    const fs::path out = dir.path("edited.mp4");
    Renderer(session, project, CursorArt::fallback()).render(out, nullptr);

    const auto probed = probe(out);
    EXPECT_NEAR(number(probed["format"], "duration"), 2.0, 1 / 60.0 + 0.03);  // AAC frames round up
    EXPECT_NEAR(number(streamOf(probed, "video"), "duration"), 2.0, 1 / 60.0);
    const FrameComposer::Layout layout = FrameComposer::layout(session, project.settings.padding, 640);
    const auto frames = readAll(out);
    ASSERT_EQ(frames.size(), 120u);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(indexInExport(frames[i], layout.canvas, layout.inner), expectedIndex(times, map.toRecording(i / 60.0)))
            << "output frame " << i;

    // Each click is a press and a release 75 ms apart: heard whole, it lasts as long as its sound.
    const auto bursts = soundBursts(decodedSound(out));
    const double clickLength = soundBursts(InputSounds::mouseClick()).at(0).second;
    // Pieces [0, 0.5] from 0, [1, 1.5] from 0.5, [1.5, 2.5] at 2x from 1, [2.5, 3] from 1.5.
    const std::vector<double> expected = {0.3, 0.5 + (1.2 - 1.0), 1.0 + (2.0 - 1.5) / 2};
    ASSERT_EQ(bursts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(bursts[i].first, expected[i], 0.002) << "click " << i;
        EXPECT_NEAR(bursts[i].second, clickLength, 0.003) << "click " << i;
    }
    EXPECT_TRUE(dir.tmpFiles().empty());
}

// Cuts longer than the keyframe spacing (2 s in a capture) are skipped by seeking, and the
// export stops decoding after the last kept moment: every frame still shows what the map names.
TEST(RendererTest, FramesAfterLongCutsAndTrimsAreTheOnesTheMapNames) {
    ScratchFolder dir;
    const fs::path raw = dir.path("raw.mov");
    const std::vector<double> times = evenTimes(420, 60);
    writeCapture(raw, 64, 40, times, 7.0);
    const RecordingSession session = stillSession(raw, 64, 40);
    const struct { const char* name; TimeRange trim; std::vector<TimeRange> cuts; } cases[] = {
        {"a long cut", {0, 7}, {{1, 4.5}}},
        {"a trimmed start past a keyframe, a trimmed end", {2.5, 5.5}, {}},
        {"two long cuts, one to the end", {0.5, 7}, {{1, 3.2}, {3.5, 6.9}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        project.settings = silent();
        project.zooms = std::vector<Zoom>{};
        project.trim = c.trim;
        project.cuts = c.cuts;
        const TimeMap map(project, 7.0);
        const fs::path out = dir.path("edited.mp4");
        Renderer(session, project, CursorArt::fallback()).render(out, nullptr);
        const FrameComposer::Layout layout = FrameComposer::layout(session, project.settings.padding, 640);
        const auto frames = readAll(out);
        ASSERT_EQ(std::int64_t(frames.size()), Renderer::frameCount(map.outputDuration(), 60));
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(indexInExport(frames[i], layout.canvas, layout.inner), expectedIndex(times, map.toRecording(double(i) / 60)))
                << "output frame " << i;
    }
}

// Edited, every exported frame is the frame a composer on the output's timeline makes from the
// picture the map names: camera, pointer, click pulse and motion blur all follow the output.
TEST(RendererTest, EveryEditedFrameIsTheComposedFrameOfItsOutputTime) {
    ScratchFolder dir;
    const fs::path raw = dir.path("raw.mov");
    writeCapture(raw, 64, 40, evenTimes(12, 8), 1.5);
    const RecordingSession session = movingSession(raw);
    Project project;
    project.settings = silent();
    project.cuts = {{0.4, 0.6}};
    project.speeds = {{0.8, 1.2, Speed::x4}};
    project.zooms = std::vector<Zoom>{{0.1, 1.3, 2.5, ZoomFocus::followPointer(10, 10)}};
    const fs::path out = dir.path("edited.mp4");
    Renderer(session, project, CursorArt::fallback()).render(out, nullptr);

    const auto timeline = OutputTimeline::of(project, session, MovieReader::probe(raw).duration);
    ASSERT_TRUE(timeline);
    const FrameComposer composer(timeline->session, project.settings, CursorArt::fallback(), timeline->duration(), 640,
                                 16, timeline->zooms);
    const IntRect canvas = composer.canvas();
    MovieReader source(raw);
    FrameSelector selector([&] { return source.next(); });
    const auto frames = readAll(out);
    ASSERT_EQ(std::int64_t(frames.size()), Renderer::frameCount(timeline->duration(), 60));
    std::vector<std::uint8_t> y(std::size_t(canvas.width * canvas.height)), u(y.size() / 4), v(y.size() / 4);
    int moving = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const double t = double(i) / 60;
        if (composer.blurSamples(t) > 1) ++moving;
        renderYUV420(composer.frame(imageOf(*selector.at(timeline->map.toRecording(t))), t), canvas, y.data(),
                     canvas.width, u.data(), canvas.width / 2, v.data(), canvas.width / 2);
        double diff = 0;
        for (int r = 0; r < canvas.height; ++r)
            for (int c = 0; c < canvas.width; ++c)
                diff += std::abs(int(frames[i].frame->data[0][r * frames[i].frame->linesize[0] + c]) - int(y[r * canvas.width + c]));
        EXPECT_LT(diff / double(y.size()), 1.5) << "frame " << i;
    }
    EXPECT_GT(moving, 10);
}

TEST(RendererTest, AProjectThatKeepsNothingIsRefusedBeforeAnyFile) {
    ScratchFolder dir;
    const fs::path raw = dir.path("raw.mov");
    writeCapture(raw, 64, 40, evenTimes(10, 10), 1.0);
    Project everything;
    everything.cuts = {{0, 5}};
    Project trimmedInsideACut;
    trimmedInsideACut.cuts = {{0.2, 0.8}};
    trimmedInsideACut.trim = {0.3, 0.7};
    for (Project project : {everything, trimmedInsideACut}) {
        project.settings = silent();
        project.settings.clickSounds = true;
        const fs::path out = dir.path("nothing.mp4");
        try {
            Renderer(stillSession(raw, 64, 40), project, CursorArt::fallback()).render(out, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const RenderError& e) {
            EXPECT_EQ(std::string(e.what()), "Nothing left to export: every part of the recording is cut.");
            EXPECT_EQ(e.kind(), RenderError::Kind::nothingLeft);
        }
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(dir.tmpFiles().empty());
        EXPECT_EQ(dir.filesIn(out.parent_path()).size(), 2u);  // raw.mov, tmp
    }
}

}  // namespace
}  // namespace reelwright

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

#include "WaylandDesktop.h"
#include "media/MovieReader.h"
#include "recording/RecordingFlow.h"
#include "recording/RecordingRecovery.h"
#include "wayland/PortalScreenRecorder.h"
#include "wayland/WaylandInputTracker.h"
#include "support/MediaTestSupport.h"

namespace reelwright {
namespace {

using testing::RemoteInput;
using testing::WaylandDesktop;
using namespace std::chrono;

// Odd on purpose: the movie takes the monitor's size made even.
constexpr int monitorWidth = 641;
constexpr int monitorHeight = 481;

/// Recordings made as the application makes them, through GNOME's compositor on a headless
/// desktop (the compositor's own screen cast: no dialog to answer).
class WaylandRecording : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WaylandDesktop::missingPrograms().empty()) GTEST_SKIP() << "no headless GNOME desktop here";
        desktop = std::make_unique<WaylandDesktop>(monitorWidth, monitorHeight);
        RecordingFlow::Options options;
        options.backend = CaptureBackend::mutter;
        flow = std::make_unique<RecordingFlow>(options);
    }
    void TearDown() override {
        flow.reset();
        desktop.reset();
    }

    std::unique_ptr<WaylandDesktop> desktop;
    std::unique_ptr<RecordingFlow> flow;
    testing::ScratchFolder folder;
};

TEST_F(WaylandRecording, RecordsTheMonitorAndPutsThePointerOnItsMoviePixels) {
    desktop->startAnimatedClient();
    RemoteInput input;
    input.moveTo(20, 20);
    const auto beforeStart = steady_clock::now();
    flow->start(folder.path("take"));
    const auto started = steady_clock::now();
    struct Place {
        double x, y;
    };
    const Place places[] = {{100, 80}, {500, 300}, {630, 470}};
    for (const Place& p : places) {
        input.moveTo(p.x, p.y);
        std::this_thread::sleep_for(milliseconds(400));
    }
    const double inner = duration<double>(steady_clock::now() - started).count();
    const RecordingFlow::Finished done = flow->stop();
    const double outer = duration<double>(steady_clock::now() - beforeStart).count();
    const ScreenRecorder::Health health = flow->health();  // the final counts

    MovieReader movie(done.session.videoURL);
    EXPECT_EQ(movie.width(), 640);
    EXPECT_EQ(movie.height(), 480);
    // From about when capture started to about when it stopped.
    EXPECT_GE(movie.duration(), inner - 0.05);
    EXPECT_LE(movie.duration(), outer + 0.05);
    // The client redraws every frame: what the compositor sent is written, but for a few
    // that the bounded queue drops, as it should, while other tests load the machine or a
    // sanitizer slows the converter and encoder several times over.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr double writtenShare = 0.5;
#else
    constexpr double writtenShare = 0.75;
#endif
    EXPECT_GE(health.framesWritten, 3);
    EXPECT_GE(double(health.framesWritten), writtenShare * double(health.framesSeen));
    EXPECT_TRUE(std::filesystem::exists(done.folder / "events.json"));

    // Each place is held for 0.4 s: the samples of its last 0.2 s sit on it.
    const auto& cursor = done.session.cursor;
    ASSERT_FALSE(cursor.empty());
    for (std::size_t i = 0; i < std::size(places); ++i) {
        int near = 0;
        for (const CursorSample& s : cursor)
            if (std::abs(s.x - places[i].x) <= 2 && std::abs(s.y - places[i].y) <= 2) ++near;
        EXPECT_GE(near, 12) << "place " << places[i].x << "," << places[i].y;
    }
    // Held between the compositor's reports (about one a frame), sampled 120 times a second;
    // a loaded machine may delay a tick, never add one.
    const double span = cursor.back().t - cursor.front().t;
    EXPECT_GT(double(cursor.size() - 1) / span, 60);
    EXPECT_LT(double(cursor.size() - 1) / span, 121);

    // The pointer's own pictures, where GNOME sent one in time (it may have sent it before
    // the stream was ready), are kept in the folder and come back when it is opened.
    const std::vector<PointerPicture>& pictures = done.session.pointerPictures;
    if (!pictures.empty()) {
        EXPECT_GE(pictures.front().width, 8);
        EXPECT_LE(pictures.front().width, 1024);
        const std::vector<PointerPicture> opened = RecordingRecovery::open(done.folder).pointerPictures;
        ASSERT_EQ(opened.size(), pictures.size());
        EXPECT_EQ(opened.front().t, pictures.front().t);
        EXPECT_EQ(opened.front().hotX, pictures.front().hotX);
    }
}

TEST_F(WaylandRecording, AStillScreenWritesAlmostNothingAndStillLastsUntilStop) {
    const auto beforeStart = steady_clock::now();
    flow->start(folder.path("still"));
    const auto started = steady_clock::now();
    std::this_thread::sleep_for(milliseconds(1500));
    const double inner = duration<double>(steady_clock::now() - started).count();
    const RecordingFlow::Finished done = flow->stop();
    const double outer = duration<double>(steady_clock::now() - beforeStart).count();
    EXPECT_LE(flow->health().framesWritten, 3);
    const double length = MovieReader::probe(done.session.videoURL).duration;
    EXPECT_GE(length, inner - 0.05);
    EXPECT_LE(length, outer + 0.05);
}

TEST_F(WaylandRecording, AStreamThatEndsMidRecordingKeepsWhatWasWritten) {
    desktop->startAnimatedClient();
    const auto beforeStart = steady_clock::now();
    flow->start(folder.path("cut"));
    auto deadline = steady_clock::now() + seconds(5);
    while (flow->health().framesWritten == 0 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
    std::this_thread::sleep_for(milliseconds(800));
    desktop->killCompositor();
    deadline = steady_clock::now() + seconds(5);
    while (flow->health().capturing && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(flow->health().capturing);
    const double endedBy = duration<double>(steady_clock::now() - beforeStart).count();
    std::this_thread::sleep_for(milliseconds(500));
    const RecordingFlow::Finished done = flow->stop();
    // The movie ends where the stream did, not at the later stop.
    const MovieInfo movie = MovieReader::probe(done.session.videoURL);
    EXPECT_GT(movie.duration, 0.75);
    EXPECT_LT(movie.duration, endedBy + 0.05);
    MovieReader reader(done.session.videoURL);
    EXPECT_TRUE(reader.next().has_value());
}

TEST_F(WaylandRecording, WithoutPointerMetadataItRecordsWithoutPointerSamples) {
    desktop->startAnimatedClient();
    RemoteInput input;
    ScreenCastSession::Options session;
    session.provider = ScreenCastSession::Provider::mutter;
    session.pointerMetadata = false;  // what wlroots desktops give
    auto cursor = std::make_shared<CursorFeed>();
    PortalScreenRecorder recorder({}, session, cursor);
    WaylandInputTracker tracker({}, cursor);
    recorder.start(folder.path("raw.mov"));
    tracker.start();
    for (int i = 0; i < 10; ++i) {
        input.moveTo(50 + 40 * i, 60 + 30 * i);
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_FALSE(cursor->available());
    EXPECT_TRUE(tracker.stop().empty());
    const ScreenRecorder::Result result = recorder.stop();
    EXPECT_EQ(result.width, 640);
    EXPECT_GT(MovieReader::probe(result.url).duration, 0.4);
}

}  // namespace
}  // namespace reelwright

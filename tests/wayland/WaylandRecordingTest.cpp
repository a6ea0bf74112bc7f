#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

#include "WaylandDesktop.h"
#include "media/MovieReader.h"
#include "recording/RecordingFlow.h"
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
    flow->start(folder.path("take"));
    struct Place {
        double x, y;
    };
    const Place places[] = {{100, 80}, {500, 300}, {630, 470}};
    for (const Place& p : places) {
        input.moveTo(p.x, p.y);
        std::this_thread::sleep_for(milliseconds(400));
    }
    const ScreenRecorder::Health health = flow->health();
    const RecordingFlow::Finished done = flow->stop();

    MovieReader movie(done.session.videoURL);
    EXPECT_EQ(movie.width(), 640);
    EXPECT_EQ(movie.height(), 480);
    EXPECT_NEAR(movie.duration(), 1.2, 0.35);
    EXPECT_GT(health.framesWritten, 10);  // the client redraws every frame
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
    // Held between reports, sampled at 120 a second.
    const double span = cursor.back().t - cursor.front().t;
    EXPECT_NEAR(double(cursor.size() - 1) / span, 120, 12);
}

TEST_F(WaylandRecording, AStillScreenWritesAlmostNothingAndStillLastsUntilStop) {
    flow->start(folder.path("still"));
    std::this_thread::sleep_for(milliseconds(1500));
    const RecordingFlow::Finished done = flow->stop();
    EXPECT_LE(flow->health().framesWritten, 3);
    EXPECT_NEAR(MovieReader::probe(done.session.videoURL).duration, 1.5, 0.25);
}

TEST_F(WaylandRecording, AStreamThatEndsMidRecordingKeepsWhatWasWritten) {
    desktop->startAnimatedClient();
    flow->start(folder.path("cut"));
    std::this_thread::sleep_for(milliseconds(800));
    desktop->killCompositor();
    const auto deadline = steady_clock::now() + seconds(5);
    while (flow->health().capturing && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(flow->health().capturing);
    std::this_thread::sleep_for(milliseconds(500));
    const RecordingFlow::Finished done = flow->stop();
    // The movie ends where the stream did, not at the later stop.
    const MovieInfo movie = MovieReader::probe(done.session.videoURL);
    EXPECT_NEAR(movie.duration, 0.8, 0.4);
    MovieReader reader(done.session.videoURL);
    EXPECT_TRUE(reader.next().has_value());
}

}  // namespace
}  // namespace reelwright

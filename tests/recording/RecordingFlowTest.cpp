#include <signal.h>
#include <sys/resource.h>

#include <thread>

#include <gtest/gtest.h>

#include "capture/CaptureFixture.h"
#include "capture/HostClock.h"
#include "capture/RecorderError.h"
#include "media/MovieReader.h"
#include "recording/RecordingFlow.h"
#include "recording/RecordingFolders.h"
#include "recording/RecordingJournal.h"
#include "recording/RecordingRecovery.h"
#include "support/MediaTestSupport.h"
#include "support/TestWindow.h"
#include "support/VirtualDisplay.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;
using testsupport::TestWindow;
using testsupport::VirtualDisplay;
using capturetest::eventually;
using capturetest::pause;

RecordingFlow::Options on(const VirtualDisplay& display) {
    RecordingFlow::Options options;
    options.recorder.display = display.name();
    options.tracker.display = display.name();
    return options;
}

/// Keeps the screen changing, as a user's screen does, by mapping a new window every 50 ms.
class Flicker {
public:
    explicit Flicker(const std::string& display, int size = 64)
        : thread_([display, size](std::stop_token stop) {
              std::uint32_t colour = 0x204060;
              while (!stop.stop_requested()) {
                  TestWindow w(display, 0, 0, size, size, colour);
                  colour = colour ^ 0xffffff;
                  pause(0.05);
              }
          }) {}

private:
    std::jthread thread_;
};

TEST(RecordingFlow, recordsClicksInMoviePixelsAndKeysAsAList) {
    VirtualDisplay display(640, 480, {"-br"});
    // The recorded monitor starts at x = 320 and y = 40 of the root.
    display.command({"xrandr", "--setmonitor", "L", "320/80x480/120+0+0", "none"});
    display.command({"xrandr", "--setmonitor", "*R", "320/80x400/100+320+40", "screen"});
    display.command({"xdotool", "mousemove", "400", "100"});
    ScratchFolder dir;
    const fs::path folder = dir.path("Reelwright/Recording 1");

    RecordingFlow flow(on(display));
    flow.start(folder);
    EXPECT_TRUE(flow.isRecording());
    EXPECT_EQ(flow.folder(), folder);
    EXPECT_TRUE(fs::exists(folder / "journal.rwj"));
    EXPECT_THROW(flow.start(dir.path("other")), std::logic_error);
    display.command({"xdotool", "mousemove", "420", "140", "click", "1", "key", "--delay", "30", "space", "Return"});
    pause(0.5);
    const auto finished = flow.stop();
    EXPECT_FALSE(flow.isRecording());

    EXPECT_EQ(finished.folder, folder);
    EXPECT_FALSE(fs::exists(folder / "journal.rwj"));
    const RecordingSession saved = RecordingSession::load(folder / "events.json");
    EXPECT_EQ(saved.videoURL, folder / "raw.mov");
    EXPECT_EQ(saved.width, 320);
    EXPECT_EQ(saved.height, 400);
    EXPECT_EQ(saved.pixelsPerPoint, 1);
    ASSERT_EQ(saved.clicks.size(), 1u);
    EXPECT_EQ(saved.clicks[0].x, 100);  // 420 − 320
    EXPECT_EQ(saved.clicks[0].y, 100);  // 140 − 40
    EXPECT_GT(saved.clicks[0].t, 0);
    ASSERT_TRUE(saved.keys.has_value());
    ASSERT_EQ(saved.keys->size(), 2u);
    EXPECT_EQ((*saved.keys)[0].kind, KeyKind::space);
    EXPECT_EQ((*saved.keys)[1].kind, KeyKind::enter);
    ASSERT_FALSE(saved.cursor.empty());
    EXPECT_EQ(saved.cursor.front().x, 80);
    EXPECT_EQ(saved.cursor.front().y, 60);
    EXPECT_EQ(saved.cursor.size(), finished.session.cursor.size());
    EXPECT_EQ(MovieReader(folder / "raw.mov").width(), 320);
}

TEST(RecordingFlow, withoutKeysTheFileStillHasAKeyList) {
    VirtualDisplay display(320, 240);
    ScratchFolder dir;
    RecordingFlow flow(on(display));
    flow.start(dir.path("rec"));
    pause(0.3);
    flow.stop();
    const RecordingSession saved = RecordingSession::load(dir.path("rec/events.json"));
    ASSERT_TRUE(saved.keys.has_value());
    EXPECT_TRUE(saved.keys->empty());
}

TEST(RecordingFlow, discardDeletesTheFolderAndAFailedStartLeavesNoMovie) {
    VirtualDisplay display(320, 240);
    ScratchFolder dir;
    RecordingFlow flow(on(display));
    flow.start(dir.path("rec"));
    pause(0.2);
    flow.discard();
    EXPECT_FALSE(flow.isRecording());
    EXPECT_FALSE(fs::exists(dir.path("rec")));
    flow.discard();  // nothing runs: nothing happens
    EXPECT_THROW(flow.stop(), std::logic_error);

    RecordingFlow::Options nowhere;
    nowhere.recorder.display = nowhere.tracker.display = ":9999";
    RecordingFlow none(nowhere);
    try {
        none.start(dir.path("none"));
        FAIL() << "started without a display";
    } catch (const RecorderError& e) {
        EXPECT_STREQ(e.what(), "Could not find a display to record.");
    }
    EXPECT_FALSE(none.isRecording());
    EXPECT_TRUE(dir.filesIn(dir.path("none")).empty());

    // A file where the folder should be.
    std::ofstream(dir.path("file")) << "x";
    try {
        flow.start(dir.path("file"));
        FAIL() << "started in a file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Could not create the folder " + dir.path("file").string()),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(flow.isRecording());
}

TEST(RecordingFlow, aWriterFailingPartWayStillLeavesAnOpenableRecording) {
    VirtualDisplay display(320, 240);
    ScratchFolder dir;
    const fs::path folder = dir.path("rec");
    RecordingFlow flow(on(display));
    // A file-size limit stands in for a disk filling up: the movie's writes past it fail.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    flow.start(folder);
    display.command({"xdotool", "mousemove", "30", "40", "click", "1"});
    {
        Flicker flicker(display.name(), 320);
        EXPECT_TRUE(eventually([&] { return !flow.health().failure.empty(); }, std::chrono::seconds(30)));
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    try {
        flow.stop();
        FAIL() << "a failed writer reported success";
    } catch (const RecorderError& e) {
        EXPECT_EQ(e.kind(), RecorderError::Kind::writerFailed);
        EXPECT_EQ(std::string(e.what()).rfind("Video writer failed: ", 0), 0u) << e.what();
    }
    const RecordingSession saved = RecordingRecovery::open(folder);
    EXPECT_EQ(saved.width, 320);
    ASSERT_EQ(saved.clicks.size(), 1u);
    EXPECT_EQ(saved.clicks[0].y, 40);
    EXPECT_FALSE(fs::exists(folder / "journal.rwj"));
    EXPECT_TRUE(MovieReader(saved.videoURL).next().has_value());
}

// `reelwright --record` killed with SIGKILL mid-recording: the folder it leaves is recovered
// with events up to at most two seconds before the kill and a movie that can be read.
TEST(RecordingFlow, recordingKilledMidwayIsRecovered) {
    const fs::path executable = fs::path(REELWRIGHT_BINARY_DIR) / "reelwright";
    ASSERT_TRUE(fs::exists(executable)) << "build the reelwright target first";
    VirtualDisplay display(320, 240);
    ScratchFolder dir;
    const fs::path recordings = dir.path("Reelwright");
    const fs::path folder = recordings / "Recording 1";
    Flicker flicker(display.name());
    double killedAt = 0;
    {
        testsupport::ChildProcess child({executable.string(), "--record", folder.string(), "30"}, display.name());
        ASSERT_TRUE(eventually([&] { return fs::exists(folder / "journal.rwj"); }));
        display.command({"xdotool", "mousemove", "10", "20"});
        pause(1.0);
        display.command({"xdotool", "mousemove", "30", "40", "click", "1"});
        pause(2.0);
        display.command({"xdotool", "mousemove", "50", "60"});  // sampled, perhaps not journalled
        killedAt = HostClock::now();
        ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
        child.wait(std::chrono::seconds(10));
    }
    // What the journal kept: every event up to at most two seconds before the kill.
    const RecordingJournal::Contents journal = RecordingJournal::read(folder / "journal.rwj");
    ASSERT_FALSE(journal.events.empty());
    EXPECT_GE(journal.events.back().time, killedAt - 2.0);
    ASSERT_FALSE(fs::exists(folder / "events.json"));

    const auto recovered = RecordingRecovery::recoverAll(recordings);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].folder, folder);
    const RecordingSession saved = RecordingSession::load(folder / "events.json");
    EXPECT_FALSE(fs::exists(folder / "journal.rwj"));
    std::size_t moves = 0;
    for (const auto& e : journal.events) moves += e.kind == InputTracker::Kind::move;
    EXPECT_EQ(saved.cursor.size(), moves);
    ASSERT_EQ(saved.clicks.size(), 1u);
    EXPECT_EQ(saved.clicks[0].x, 30);
    EXPECT_EQ(saved.clicks[0].y, 40);
    ASSERT_TRUE(saved.keys.has_value());
    // On the movie's time axis: the first sample comes with the capture's start.
    EXPECT_NEAR(saved.cursor.front().t, 0, 0.2);
    const double killedInMovie = killedAt - journal.startedAt;  // at most that much after frame 1

    // The movie, cut short, is readable; ffprobe agrees on its size.
    MovieReader reader(saved.videoURL);
    int frames = 0;
    double last = 0;
    while (auto f = reader.next()) ++frames, last = f->time;
    EXPECT_GT(frames, 10);
    EXPECT_GE(last, killedInMovie - 2.0 - 0.25);
    const auto video = streamOf(probe(saved.videoURL), "video");
    ASSERT_FALSE(video.is_null());
    EXPECT_EQ(video["width"].get<int>(), 320);
    EXPECT_EQ(std::stoi(video["nb_read_frames"].get<std::string>()), frames);
    EXPECT_EQ(RecordingRecovery::recoverAll(recordings).size(), 0u);  // once only
}

}  // namespace
}  // namespace reelwright

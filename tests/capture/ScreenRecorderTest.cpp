/*
 * Records virtual X servers with X11ScreenRecorder and judges the result by decoding the movie it
 * wrote. A typical test puts windows of known colours on the display, starts the recorder, lets
 * time pass or changes the screen, stops, and compares pixels, sizes and times with what was
 * shown. Further tests cover which monitor and which windows are recorded, and what remains after
 * the server, the monitor, the disk or the recording process itself fails. The pointer has to be
 * in place before the start, since it decides which monitor is recorded.
 */
#include "capture/X11ScreenRecorder.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "CaptureFixture.h"
#include "capture/HostClock.h"
#include "media/MovieReader.h"
#include "support/MovieFrames.h"
#include "support/TestWindow.h"
#include "support/VirtualDisplay.h"

using namespace reelwright;
using namespace capturetest;
using testsupport::decodeMovie;
using testsupport::near;
using testsupport::RgbFrame;
using testsupport::TestWindow;
using testsupport::VirtualDisplay;

namespace {

constexpr std::uint32_t red = 0xff0000, green = 0x00c000, blue = 0x0000ff, yellow = 0xffff00;

ScreenRecorder::Options on(const VirtualDisplay& display) {
    ScreenRecorder::Options options;
    options.display = display.name();
    return options;
}

/// Keeps repainting a window of another colour each time, from a thread of its own.
class Flicker {
public:
    // The lambda copies the arguments, because the thread goes on using them after the constructor
    // has returned and the references are gone.
    Flicker(const std::string& display, int x, int y, int w, int h) {
        worker_ = std::thread([=, this] {
            int i = 0;
            while (!stop_) {
                // Each pass opens a new window and closes it at the end of the pass. The two
                // colours alternate, so the picture really differs from one window to the next.
                TestWindow window(display, x, y, w, h, (i++ & 1) ? 0x204080 : 0xc08020);
                ++repaints_;
                // At most 250 repaints a second, well above the recorder's limit of 60, so that
                // limit is what shapes the movie.
                pause(0.004);
            }
        });
    }
    // The flag has to be set before the join, or the loop would never end. Leaving out the join
    // would terminate the program when the thread object is destroyed.
    ~Flicker() {
        stop_ = true;
        worker_.join();
    }
    int repaints() const { return repaints_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> repaints_{0};
    std::thread worker_;
};

}  // namespace

// Real servers with and without MIT-SHM: both must give the same movie.
class RecorderOnServer : public ::testing::TestWithParam<bool> {};

TEST_P(RecorderOnServer, writesAnEvenSizedMovieThatTheMediaLayerReads) {
    const bool sharedMemory = GetParam();
    // Both sides are odd, so the movie must lose a column and a row: 321 by 241 becomes 320 by
    // 240.
    VirtualDisplay display(321, 241, sharedMemory ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"-extension", "MIT-SHM"});
    TempFolder folder;
    TestWindow marker(display.name(), 40, 30, 60, 50, green);
    X11ScreenRecorder recorder(on(display));
    const auto movie = folder.path() / "raw.mov";
    // Together with the reading after the stop this brackets the first frame's time on the host
    // clock.
    const double before = HostClock::now();
    recorder.start(movie);
    // The reported frame keeps the monitor's full odd size; only the movie is trimmed.
    EXPECT_EQ(recorder.screenFrame(), (ScreenRect{0, 0, 321, 241}));
    ASSERT_TRUE(eventually([&] { return recorder.health().framesWritten > 0; }));
    const auto health = recorder.health();
    EXPECT_TRUE(health.capturing);
    EXPECT_TRUE(health.failure.empty());
    ASSERT_TRUE(health.lastFrameTime);
    pause(1.0);
    const auto result = recorder.stop();
    const double after = HostClock::now();

    EXPECT_EQ(result.url, movie);
    EXPECT_EQ(result.width, 320);
    EXPECT_EQ(result.height, 240);
    EXPECT_GE(result.firstFrameHostTime, before);
    EXPECT_LE(result.firstFrameHostTime, after);

    MovieReader reader(movie);
    EXPECT_EQ(reader.width(), 320);
    EXPECT_EQ(reader.height(), 240);
    // The movie lasts from the first frame until the stop.
    EXPECT_NEAR(reader.duration(), after - result.firstFrameHostTime, 0.15);
    const auto probe = testsupport::probeMovie(movie);
    EXPECT_EQ(probe.codec, "h264");
    EXPECT_EQ(probe.width, 320);

    const auto frames = decodeMovie(movie);
    ASSERT_FALSE(frames.empty());
    // The middle of the marker, which spans 60 by 50 pixels from (40, 30).
    EXPECT_TRUE(near(frames.front().at(70, 55), green, 40)) << std::hex << frames.front().at(70, 55);
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryOrNot, RecorderOnServer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "mitShm" : "plainGetImage"; });

TEST(ScreenRecorder, stillScreenWritesAlmostNoFramesButLastsUntilStop) {
    VirtualDisplay display(320, 240);
    TempFolder folder;
    X11ScreenRecorder recorder(on(display));
    recorder.start(folder.path() / "raw.mov");
    pause(2.0);
    // Read before the stop, so that it counts only the frames written while nothing changed. At 60
    // a second, two seconds would have given about 120.
    const auto written = recorder.health().framesWritten;
    const auto result = recorder.stop();
    const double stopped = HostClock::now();

    EXPECT_GE(written, 1);
    EXPECT_LE(written, 3);
    const auto frames = decodeMovie(result.url);
    EXPECT_LE(frames.size(), 5u);  // the first frame, and the last one held until the end
    // Few frames must not mean a short movie: the last picture has to be held until the stop.
    EXPECT_NEAR(MovieReader::probe(result.url).duration, stopped - result.firstFrameHostTime, 0.15);
}

TEST(ScreenRecorder, changingScreenIsWrittenAtMostSixtyTimesASecond) {
    VirtualDisplay display(320, 240);
    TempFolder folder;
    X11ScreenRecorder recorder(on(display));
    recorder.start(folder.path() / "raw.mov");
    {
        Flicker flicker(display.name(), 0, 0, 320, 240);
        // With 4 ms or more per pass, 150 repaints take at least 0.6 s, room for some 36 frames at
        // 60 a second. The check below asks for only 10, which leaves slack for a slow machine.
        ASSERT_TRUE(eventually([&] { return flicker.repaints() > 150; }));
    }
    const auto result = recorder.stop();

    const auto frames = decodeMovie(result.url);
    EXPECT_GE(frames.size(), 10u);
    // One frame at most in each 1/60 s from the first, and never two close together.
    for (std::size_t i = 1; i + 1 < frames.size(); ++i) {  // the last one is the held end
        // Multiplying by 60 and rounding down gives the number of the 1/60 s slot, which must grow
        // from frame to frame. The small addend keeps a time such as 2/60 s from rounding down
        // into slot 1.
        EXPECT_GT(std::floor(frames[i].time * 60 + 1e-6), std::floor(frames[i - 1].time * 60 + 1e-6))
            << "frame " << i << " at " << frames[i].time;
        // Different slots alone are not enough: frames at 0.030 s and 0.034 s fall in slots 1 and
        // 2 but are only 4 ms apart. The least gap accepted here is half a slot less 1 ms, about
        // 7.3 ms.
        EXPECT_GE(frames[i].time - frames[i - 1].time, 0.5 / 60 - 0.001) << "frame " << i;
    }
}

TEST(ScreenRecorder, framesNeverShowThePointer) {
    // A black root, so that any pointer pixel would stand out.
    VirtualDisplay display(320, 240, {"-br"});
    // One position before the start and another during the recording, so both the first frame and
    // a later pointer move are covered.
    display.command({"xdotool", "mousemove", "100", "100"});
    TempFolder folder;
    X11ScreenRecorder recorder(on(display));
    recorder.start(folder.path() / "raw.mov");
    display.command({"xdotool", "mousemove", "160", "120"});
    pause(0.3);
    const auto result = recorder.stop();
    for (const RgbFrame& f : decodeMovie(result.url)) {
        double around[3];
        // The averaged area takes in both pointer positions, (100, 100) and (160, 120).
        f.average(80, 80, 120, 80, around);
        EXPECT_LT(around[0] + around[1] + around[2], 6.0) << "at " << f.time;
    }
}

// Our window lies over another program's window: the movie shows the other
// window where ours is, while other windows of other programs stay.
struct OwnCase {
    const char* name;
    bool byProcess;  // else by window id
    bool framed;     // inside another program's frame, as a window manager puts it
    // GoogleTest finds this function by its name and prints the case with it, in place of the raw
    // bytes of the struct.
    friend void PrintTo(const OwnCase& c, std::ostream* os) { *os << c.name; }
};
class OwnWindowsAreLeftOut : public ::testing::TestWithParam<OwnCase> {};

TEST_P(OwnWindowsAreLeftOut, andTheWindowBeneathIsRecorded) {
    VirtualDisplay display(320, 240, {"-br"});
    testsupport::ChildProcess logo({"xlogo", "-bg", "#0000ff", "-fg", "#ffff00", "-geometry",
                                    "200x160+20+20"},
                                   display.name());
    // Waits until the logo's window is visible, so that the windows created next are stacked above
    // it.
    display.command({"xdotool", "search", "--sync", "--onlyvisible", "--class", "xlogo"});
    pause(0.3);  // let it draw
    std::optional<TestWindow> frame;
    if (GetParam().framed) frame.emplace(display.name(), 60, 50, 100, 80, 0x808080);
    // Our window covers root (60, 50) to (160, 130) in all four cases: placed there directly, or
    // at (0, 0) inside a frame that is itself at (60, 50). The frame is declared first, so it
    // outlives the window inside it.
    TestWindow mine(display.name(), frame ? 0 : 60, frame ? 0 : 50, 100, 80, red,
                    GetParam().byProcess ? std::optional<pid_t>(getpid()) : std::nullopt,
                    frame ? frame->id() : xcb_window_t(XCB_WINDOW_NONE));
    TestWindow theirs(display.name(), 250, 180, 40, 40, green);  // not ours: no pid, no id

    auto options = on(display);
    // For the window id cases the process id is cleared as well, so only the id can identify the
    // window. The process cases keep the default.
    if (!GetParam().byProcess) options.own = {{mine.id()}, std::nullopt};
    X11ScreenRecorder recorder(options);
    TempFolder folder;
    recorder.start(folder.path() / "raw.mov");
    pause(0.5);
    const auto result = recorder.stop();

    const auto frames = decodeMovie(result.url);
    ASSERT_FALSE(frames.empty());
    const RgbFrame& f = frames.back();
    int logoPixels = 0;
    // Samples every second pixel of the covered area, leaving a margin of 2 pixels for codec blur:
    // 38 rows of 48 points.
    for (int y = 52; y < 128; y += 2) {
        for (int x = 62; x < 158; x += 2) {
            const std::uint32_t c = f.at(x, y);
            ASSERT_FALSE(near(c, red, 60)) << "our window at " << x << "," << y;
            // The frame carries no process id and is not named in the options, yet it has to
            // vanish along with the window it holds.
            ASSERT_FALSE(near(c, 0x808080, 40)) << "our frame at " << x << "," << y;
            if (near(c, blue, 60) || near(c, yellow, 60)) ++logoPixels;
        }
    }
    // Of the 1824 samples, more than 1641 must have one of the logo's two colours. This rules out
    // a hole that is merely black.
    EXPECT_GT(logoPixels, 38 * 48 * 9 / 10);  // codec edges aside, it is the logo
    EXPECT_TRUE(near(f.at(270, 200), green, 40)) << std::hex << f.at(270, 200);
}

INSTANTIATE_TEST_SUITE_P(Identified, OwnWindowsAreLeftOut,
                         ::testing::Values(OwnCase{"byProcessId", true, false},
                                           OwnCase{"byWindowId", false, false},
                                           OwnCase{"byProcessIdInAFrame", true, true},
                                           OwnCase{"byWindowIdInAFrame", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenRecorder, ownWindowsCanBeNamedDuringTheRecording) {
    VirtualDisplay display(320, 240, {"-br"});
    TestWindow mine(display.name(), 0, 0, 320, 240, red);
    auto options = on(display);
    // Replaces the default with an empty choice, so the red window is recorded at first.
    options.own = {};
    X11ScreenRecorder recorder(options);
    TempFolder folder;
    recorder.start(folder.path() / "raw.mov");
    // Makes sure that a frame with the red window exists before the window is named as ours.
    ASSERT_TRUE(eventually([&] { return recorder.health().framesWritten >= 1; }));
    recorder.setOwnWindows({{mine.id()}, std::nullopt});
    pause(1.2);  // the stack is looked at again at least once a second
    {
        TestWindow nudge(display.name(), 300, 0, 10, 10, green);  // a change, so a frame is taken
        pause(0.3);
    }
    const auto result = recorder.stop();
    const auto frames = decodeMovie(result.url);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_TRUE(near(frames.front().at(100, 100), red, 40));
    // With the only large window left out, the black root shows through.
    EXPECT_TRUE(near(frames.back().at(100, 100), 0x000000, 40)) << std::hex << frames.back().at(100, 100);
}

// Two RandR monitors on one screen; the right one is primary, so the left one has
// a negative origin in global points.
struct MonitorCase {
    const char* name;
    int pointerX, pointerY;
    // The expected monitor in global points, with y up from the primary's lower left corner.
    ScreenRect frame;
    int width, height;
    int markerX, markerY;  // where the marker at root (50, 60) shows in the movie, or -1
    friend void PrintTo(const MonitorCase& c, std::ostream* os) { *os << c.name; }
};
class TwoMonitors : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(TwoMonitors, recordsTheMonitorUnderThePointer) {
    const MonitorCase& c = GetParam();
    VirtualDisplay display(640, 480, {"-br"});
    display.command({"xrandr", "--setmonitor", "L", "320/80x480/120+0+0", "none"});
    display.command({"xrandr", "--setmonitor", "*R", "320/80x400/100+320+40", "screen"});
    TestWindow marker(display.name(), 50, 60, 20, 20, green);
    // Has to come before the start, when the monitor is chosen.
    display.command({"xdotool", "mousemove", std::to_string(c.pointerX), std::to_string(c.pointerY)});

    X11ScreenRecorder recorder(on(display));
    TempFolder folder;
    recorder.start(folder.path() / "raw.mov");
    EXPECT_EQ(recorder.screenFrame(), c.frame);
    pause(0.3);
    const auto result = recorder.stop();
    EXPECT_EQ(result.width, c.width);
    EXPECT_EQ(result.height, c.height);
    const auto frames = decodeMovie(result.url);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().width, c.width);
    // The marker stands on the left monitor, so there is nothing to look for in movies of the
    // primary.
    if (c.markerX >= 0) {
        EXPECT_TRUE(near(frames.front().at(c.markerX, c.markerY), green, 40));
    }
}

// The primary spans root x 320 to 640 and y 40 to 440, which makes it {0, 0, 320, 400} in global
// points. The left monitor's origin is root (0, 0), so the marker's middle, (60, 70), is the same
// in root and movie pixels.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TwoMonitors,
    ::testing::Values(MonitorCase{"leftOfPrimary", 100, 100, {-320, -40, 320, 480}, 320, 480, 60, 70},
                      MonitorCase{"primary", 400, 300, {0, 0, 320, 400}, 320, 400, -1, -1},
                      // Above the right monitor, in no monitor at all: the primary.
                      MonitorCase{"inNoMonitor", 400, 10, {0, 0, 320, 400}, 320, 400, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenRecorder, oddMonitorSizeDropsOnePixel) {
    VirtualDisplay display(1365, 767);
    X11ScreenRecorder recorder(on(display));
    TempFolder folder;
    recorder.start(folder.path() / "raw.mov");
    // Stopped straight after the start, which must still give a movie and not the error for
    // missing frames.
    const auto result = recorder.stop();
    EXPECT_EQ(result.width, 1364);
    EXPECT_EQ(result.height, 766);
    EXPECT_EQ(recorder.screenFrame(), (ScreenRect{0, 0, 1365, 767}));
    EXPECT_EQ(ScreenRecorder::averageBitRate(3024, 1964), 35'634'816);  // 3024 × 1964 × 6
    // At 6 bits per pixel this size would get only 5,529,600, so the lower bound of 10,000,000
    // applies.
    EXPECT_EQ(ScreenRecorder::averageBitRate(1280, 720), 10'000'000);
}

TEST(ScreenRecorder, errorsTheUserCanCause) {
    TempFolder folder;
    {
        ScreenRecorder::Options options;
        options.display = ":65000";  // no server there
        X11ScreenRecorder recorder(options);
        try {
            recorder.start(folder.path() / "raw.mov");
            FAIL() << "started without a display";
        } catch (const RecorderError& e) {
            EXPECT_EQ(e.kind(), RecorderError::Kind::noDisplay);
            EXPECT_STREQ(e.what(), "Could not find a display to record.");
        }
    }
    VirtualDisplay display(320, 240);
    X11ScreenRecorder recorder(on(display));
    try {
        // A stop without a start is an error here, unlike the input tracker's, which returns an
        // empty list.
        recorder.stop();
        FAIL() << "stopped without a start";
    } catch (const RecorderError& e) {
        EXPECT_STREQ(e.what(), "No video frames were captured.");
    }
    // A destination whose folder is a file can't be written (root may write anywhere else).
    std::ofstream(folder.path() / "file") << "x";
    try {
        recorder.start(folder.path() / "file" / "raw.mov");
        FAIL() << "started on an unwritable path";
    } catch (const RecorderError& e) {
        EXPECT_EQ(e.kind(), RecorderError::Kind::writerFailed);
        // Searching backwards from position 0 can match only at the very beginning, so this tests
        // the prefix and leaves the rest of the message open.
        EXPECT_EQ(std::string(e.what()).rfind("Video writer failed: ", 0), 0u) << e.what();
    }
    // A 16-bit display can't be read as 32-bit pixels: a clear error, and no file left.
    {
        VirtualDisplay shallow(320, 240, {}, 16);
        X11ScreenRecorder onShallow(on(shallow));
        try {
            onShallow.start(folder.path() / "shallow.mov");
            FAIL() << "started on a 16-bit display";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("depth 16"), std::string::npos) << e.what();
        }
        // The failed start must not leave an empty or partial movie behind.
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "shallow.mov"));
    }
    // Still usable afterwards; a second start while running is refused; stop twice.
    recorder.start(folder.path() / "raw.mov");
    // The refusal must not disturb the recording in progress, which the next line stops normally.
    EXPECT_THROW(recorder.start(folder.path() / "other.mov"), std::logic_error);
    EXPECT_NO_THROW(recorder.stop());
    // The first stop used up the recording, so a second one has nothing to return and throws.
    EXPECT_THROW(recorder.stop(), RecorderError);
}

TEST(ScreenRecorder, serverGoneMidRecordingKeepsWhatWasWritten) {
    TempFolder folder;
    ScreenRecorder::Result result;
    std::string log;
    {
        // Held by pointer so that the server can be ended while the recorder is still alive.
        auto display = std::make_unique<VirtualDisplay>(320, 240);
        X11ScreenRecorder recorder(on(*display));
        recorder.start(folder.path() / "raw.mov");
        ASSERT_TRUE(eventually([&] { return recorder.health().framesWritten >= 1; }));
        pause(0.5);
        testing::internal::CaptureStderr();
        const double gone = HostClock::now();
        display.reset();
        EXPECT_TRUE(eventually([&] { return !recorder.health().capturing; }));
        // Puts the stop at least half a second after the end of capture. A movie that wrongly ran
        // until the stop would then miss the 0.3 s tolerance below.
        pause(0.5);
        result = recorder.stop();
        log = testing::internal::GetCapturedStderr();
        // The movie ends where capture ended, not at the later stop.
        EXPECT_NEAR(MovieReader::probe(result.url).duration, gone - result.firstFrameHostTime, 0.3);
    }
    EXPECT_NE(log.find("Reelwright: stream stopped with error: "), std::string::npos) << log;
    EXPECT_GE(decodeMovie(result.url).size(), 1u);
}

TEST(ScreenRecorder, monitorRemovedMidRecordingEndsCapture) {
    VirtualDisplay display(640, 480);
    display.command({"xrandr", "--setmonitor", "L", "320/80x480/120+0+0", "none"});
    // Places the pointer on L, so that the recorder takes the monitor that is removed later.
    display.command({"xdotool", "mousemove", "10", "10"});
    X11ScreenRecorder recorder(on(display));
    TempFolder folder;
    recorder.start(folder.path() / "raw.mov");
    ASSERT_TRUE(eventually([&] { return recorder.health().framesWritten >= 1; }));
    testing::internal::CaptureStderr();
    display.command({"xrandr", "--delmonitor", "L"});
    // The end of capture has to be seen before the captured stderr is collected, because the log
    // text is checked right after.
    EXPECT_TRUE(eventually([&] { return !recorder.health().capturing; }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Reelwright: stream stopped with error: "), std::string::npos) << log;
    const auto result = recorder.stop();
    // The size of the removed monitor is still reported, along with the frames written before it
    // went.
    EXPECT_EQ(result.width, 320);
    EXPECT_GE(decodeMovie(result.url).size(), 1u);
}

TEST(ScreenRecorder, fullDiskFailsTheWriterAndStopSaysSo) {
    VirtualDisplay display(320, 240);
    TempFolder folder;
    X11ScreenRecorder recorder(on(display));
    // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // The default action of this signal would kill the whole test program; when it is ignored, the
    // write fails with an error that the recorder can report.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 16 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    recorder.start(folder.path() / "raw.mov");
    {
        // Constant change keeps frames coming until the file outgrows 16 KB; a still screen might
        // never get there.
        Flicker flicker(display.name(), 0, 0, 320, 240);
        // Not fatal on purpose: even after a timeout the limit and the signal handler below must
        // be restored, as both apply to the whole process and would spoil later tests.
        EXPECT_TRUE(eventually([&] { return !recorder.health().failure.empty(); }));
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(recorder.health().capturing);
    try {
        recorder.stop();
        FAIL() << "a failed writer reported success";
    } catch (const RecorderError& e) {
        EXPECT_EQ(e.kind(), RecorderError::Kind::writerFailed);
    }
}

// The movie is written in fragments: a recorder killed mid-recording leaves a file
// that the media layer still reads, missing at most the last two seconds.
TEST(ScreenRecorder, killedRecordingLeavesAReadableMovie) {
    VirtualDisplay display(320, 240);
    TempFolder folder;
    const auto movie = folder.path() / "raw.mov";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The recording process: never returns to the test; dies without finishing.
        try {
            // Created after the fork, because a child process inherits only the thread that called
            // fork; threads started earlier would be missing.
            X11ScreenRecorder recorder(on(display));
            recorder.start(movie);
            Flicker flicker(display.name(), 0, 0, 320, 240);
            pause(3.5);
            // SIGKILL can't be caught and runs no destructors, so the movie is left just as the
            // last write left it.
            kill(getpid(), SIGKILL);
        } catch (...) {
        }
        // Reached only if recording failed. Leaving through _exit skips the destructors of the
        // child's copies of the folder and the display, which would otherwise delete the folder
        // the parent is using.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells the intended kill from the exit with status 1 after an error in the child.
    ASSERT_TRUE(WIFSIGNALED(status));

    MovieReader reader(movie);
    EXPECT_EQ(reader.width(), 320);
    double last = -1;
    int count = 0;
    while (auto frame = reader.next()) {
        last = frame->time;
        ++count;
    }
    EXPECT_GT(count, 10);
    // Of the 3.5 s recorded, up to 2 s may be lost with the unfinished fragment, and another 0.5 s
    // is slack for a slow start. The last readable frame must therefore be at 1.0 s or later.
    EXPECT_GE(last, 3.5 - 2.0 - 0.5);
}

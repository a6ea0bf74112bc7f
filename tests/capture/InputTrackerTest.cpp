/*
 * Runs X11InputTracker against a virtual X server and checks the events it hands back. The usual
 * path is to start the tracker, inject real input with xdotool, wait until enough events of one
 * kind are counted, then stop and filter the returned list by kind. Points are global, with y
 * growing upwards from the bottom of the primary monitor, while xdotool takes root coordinates
 * with y growing downwards, so expected heights are flipped. The last two tests run a screen
 * recorder beside the tracker, one to match a click with a movie pixel and one to freeze the
 * server under both.
 */
#include "capture/X11InputTracker.h"

#include <signal.h>

#include <future>

#include <gtest/gtest.h>

#include "CaptureFixture.h"
#include "capture/HostClock.h"
#include "capture/RecorderError.h"
#include "capture/X11ScreenRecorder.h"
#include "support/MovieFrames.h"
#include "support/TestWindow.h"
#include "support/VirtualDisplay.h"

using namespace reelwright;
using namespace capturetest;
using testsupport::TestWindow;
using testsupport::VirtualDisplay;
using Kind = InputTracker::Kind;

namespace {

InputTracker::Options on(const VirtualDisplay& display) {
    InputTracker::Options options;
    options.display = display.name();
    return options;
}

// Keeps the events in the order the tracker returned them, which the tests on order and time rely
// on.
std::vector<InputTracker::RawEvent> only(const std::vector<InputTracker::RawEvent>& events, Kind kind) {
    std::vector<InputTracker::RawEvent> out;
    for (const auto& e : events)
        if (e.kind == kind) out.push_back(e);
    return out;
}

/// Stops the tracker once `count` events of `kind` arrived, plus a moment for any
/// unexpected extra ones to show up.
std::vector<InputTracker::RawEvent> stopAfter(InputTracker& tracker, Kind kind, std::size_t count) {
    // The result is ignored on purpose: after a timeout the tracker is still stopped, and the
    // caller's check on the number of events reports the shortfall.
    eventually([&] { return tracker.count(kind) >= count; });
    pause(0.2);
    return tracker.stop();
}

}  // namespace

TEST(InputTrackerKeys, classesByKeysym) {
    struct Case {
        std::uint32_t keysym;
        KeyKind kind;
    };
    // Several keysyms share a class, two for enter and three for delete_, and whatever has no
    // class of its own is regular, including keysym 0.
    const Case cases[] = {
        {0xff0d, KeyKind::enter},    {0xff8d, KeyKind::enter},    {0x0020, KeyKind::space},
        {0xff08, KeyKind::delete_},  {0xffff, KeyKind::delete_},  {0xff9f, KeyKind::delete_},
        {0xff09, KeyKind::regular},  {0x0061, KeyKind::regular},  {0xff51, KeyKind::regular},
        {0xffe1, KeyKind::regular},  {0xff80, KeyKind::regular},  {0, KeyKind::regular},
    };
    for (const Case& c : cases) EXPECT_EQ(X11InputTracker::classify(c.keysym), c.kind) << std::hex << c.keysym;
}

TEST(InputTracker, keysPressedOnTheServerGiveTheirClassesInOrder) {
    VirtualDisplay display(320, 240);
    // The pointer is parked before the start, so the point stored with each key is known.
    display.command({"xdotool", "mousemove", "30", "40"});
    X11InputTracker tracker(on(display));
    tracker.start();
    // Without this check a tracker that hears nothing would only show up after the full wait for
    // seven keys.
    ASSERT_TRUE(tracker.listening());
    display.command({"xdotool", "key", "--delay", "20", "Return", "KP_Enter", "space", "BackSpace",
                     "Delete", "Tab", "a"});
    const auto keys = only(stopAfter(tracker, Kind::key, 7), Kind::key);
    const KeyKind expected[] = {KeyKind::enter,   KeyKind::enter,   KeyKind::space, KeyKind::delete_,
                                KeyKind::delete_, KeyKind::regular, KeyKind::regular};
    // Must be fatal, because the loop below uses the index of a received key to read the expected
    // array.
    ASSERT_EQ(keys.size(), std::size(expected));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].key, expected[i]) << "key " << i;
        // Root y 40 on a screen 240 high becomes 200 once y counts from the bottom.
        EXPECT_EQ(keys[i].point, (GlobalPoint{30, 240 - 40})) << "key " << i;
    }
}

TEST(InputTracker, heldKeyGivesOneEvent) {
    VirtualDisplay display(320, 240);
    X11InputTracker tracker(on(display));
    tracker.start();
    // Longer than the server's auto-repeat delay, so repeats do arrive.
    display.command({"xdotool", "keydown", "a", "sleep", "1.2", "keyup", "a"});
    EXPECT_EQ(only(stopAfter(tracker, Kind::key, 1), Kind::key).size(), 1u);
}

TEST(InputTracker, leftAndRightPressesAreClicksOtherButtonsAndReleasesAreNot) {
    VirtualDisplay display(320, 240);
    X11InputTracker tracker(on(display));
    tracker.start();
    display.command({"xdotool", "mousemove", "50", "60", "click", "1", "click", "3",
                     "click", "2", "click", "4", "click", "5",
                     // a drag: its press is a click, its motion and release are not. Raw
                     // presses carry no position, so the pointer is read when the press is
                     // handled; a human drag starts well after that, xdotool's would not.
                     "mousedown", "1", "sleep", "0.3", "mousemove", "90", "100", "mouseup", "1"});
    const auto clicks = only(stopAfter(tracker, Kind::click, 3), Kind::click);
    // The left click, the right click and the press that begins the drag; buttons 2, 4 and 5 add
    // nothing.
    ASSERT_EQ(clicks.size(), 3u);
    // Root (50, 60) is (50, 240 - 60). The drag's press has the same point because the pointer
    // moves only after the 0.3 s sleep.
    for (const auto& c : clicks) EXPECT_EQ(c.point, (GlobalPoint{50, 180}));
    EXPECT_LE(clicks[0].time, clicks[1].time);
    EXPECT_LE(clicks[1].time, clicks[2].time);
}

TEST(InputTracker, samplesThePointer120TimesASecondFromTheStart) {
    VirtualDisplay display(320, 240);
    display.command({"xdotool", "mousemove", "10", "20"});
    X11InputTracker tracker(on(display));
    // Taken before the start, so the checks below bound both the clock used for events and the
    // delay until the first sample.
    const double before = HostClock::now();
    tracker.start();
    pause(3.0);
    const auto events = tracker.stop();

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, Kind::move);
    EXPECT_GE(events.front().time, before);
    EXPECT_LT(events.front().time - before, 0.1);
    // Nothing moves the pointer after the start, so this position must have been read from the
    // server and not from a motion event.
    EXPECT_EQ(events.front().point, (GlobalPoint{10, 220}));
    for (std::size_t i = 1; i < events.size(); ++i) ASSERT_LE(events[i - 1].time, events[i].time);

    const auto moves = only(events, Kind::move);
    const double span = moves.back().time - moves.front().time;
    // The number of intervals is one less than the number of samples: 361 samples over 3 s make
    // 360 / 3 = 120 a second. The tolerance of 6 allows 5 percent either way.
    const double rate = double(moves.size() - 1) / span;
    EXPECT_NEAR(rate, 120.0, 6.0) << moves.size() << " samples over " << span << " s";
}

TEST(InputTracker, stopReturnsTheSameListAgainAndNothingWithoutStart) {
    VirtualDisplay display(320, 240);
    X11InputTracker tracker(on(display));
    EXPECT_TRUE(tracker.stop().empty());
    tracker.start();
    pause(0.1);
    const auto first = tracker.stop();
    const auto second = tracker.stop();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(first.back().time, second.back().time);
    // A new start forgets the earlier events.
    tracker.start();
    const auto third = tracker.stop();
    EXPECT_GE(third.front().time, first.back().time);
    // The first run sampled for 0.1 s, about 12 samples at 120 a second, while this one is stopped
    // at once. Keeping the old events would make the third list the longer one.
    EXPECT_LT(third.size(), first.size());
}

TEST(InputTracker, inputAimedAtOurOwnWindowsIsLeftOut) {
    VirtualDisplay display(320, 240);
    // The options name no windows of our own, so the process id on this window is all that tells
    // it from the other one.
    TestWindow mine(display.name(), 0, 0, 100, 100, 0xff0000, getpid());
    TestWindow theirs(display.name(), 200, 100, 100, 100, 0x00ff00);
    X11InputTracker tracker(on(display));
    tracker.start();

    display.command({"xdotool", "mousemove", "50", "50", "click", "1"});    // on ours
    display.command({"xdotool", "mousemove", "250", "150", "click", "1"});  // on theirs
    // Keys are judged by the focused window, not by the pointer, which still rests on the other
    // program's window when Return is sent.
    mine.focus();
    display.command({"xdotool", "key", "Return"});
    theirs.focus();
    display.command({"xdotool", "key", "space"});
    // The space is the last input sent, so once a key is counted the earlier input has had its
    // chance to appear as an unwanted extra.
    const auto events = stopAfter(tracker, Kind::key, 1);

    const auto clicks = only(events, Kind::click);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].point, (GlobalPoint{250, 90}));
    const auto keys = only(events, Kind::key);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].key, KeyKind::space);
}

TEST(InputTracker, trustedWhereverXInput2IsThere) {
    VirtualDisplay display(320, 240);
    EXPECT_TRUE(X11InputTracker::isTrusted(display.name()));
    EXPECT_FALSE(X11InputTracker::isTrusted(":65000"));
    InputTracker::Options options;
    options.display = ":65000";
    X11InputTracker tracker(options);
    EXPECT_THROW(tracker.start(), RecorderError);
    // A start that threw leaves nothing behind, and stopping afterwards is allowed.
    EXPECT_TRUE(tracker.stop().empty());
}

// The whole path on a two-monitor layout: the recorder takes the monitor left of the
// primary, the tracker sees a click on a marker there, and the session builder's
// formula puts that click on the marker's pixel of the movie.
TEST(InputTrackerWithRecorder, clickLandsOnTheRightMoviePixelOfASecondMonitor) {
    VirtualDisplay display(640, 480, {"-br"});
    // L covers root (0, 0) to (320, 480). R, made primary by the star, is 320 by 400 at (320, 40),
    // so its lower edge lies at root y 440.
    display.command({"xrandr", "--setmonitor", "L", "320/80x480/120+0+0", "none"});
    display.command({"xrandr", "--setmonitor", "*R", "320/80x400/100+320+40", "screen"});
    TestWindow marker(display.name(), 200, 300, 20, 20, 0x00ff00);
    // The recorder chooses its monitor by the pointer when it starts, so the pointer has to be on
    // L by then.
    display.command({"xdotool", "mousemove", "100", "100"});

    ScreenRecorder::Options recorderOptions;
    recorderOptions.display = display.name();
    X11ScreenRecorder recorder(recorderOptions);
    TempFolder folder;
    recorder.start(folder.path() / "raw.mov");
    X11InputTracker tracker(on(display));
    tracker.start();
    display.command({"xdotool", "mousemove", "210", "310", "click", "1"});
    eventually([&] { return tracker.count(Kind::click) >= 1; });
    const auto events = tracker.stop();
    const auto result = recorder.stop();

    const ScreenRect f = recorder.screenFrame();
    // Global points start at the primary's lower left corner, root (320, 440). L begins 320 to its
    // left and ends at root y 480, 40 below it.
    EXPECT_EQ(f, (ScreenRect{-320, -40, 320, 480}));
    const auto clicks = only(events, Kind::click);
    ASSERT_EQ(clicks.size(), 1u);
    const double s = result.width / f.width;
    // The click at root (210, 310) is global (-110, 130). With a scale of 1, x is -110 + 320 = 210
    // and y is -40 + 480 - 130 = 310.
    const double x = (clicks[0].point.x - f.x) * s;
    const double y = (f.y + f.height - clicks[0].point.y) * s;
    EXPECT_DOUBLE_EQ(x, 210);
    EXPECT_DOUBLE_EQ(y, 310);
    EXPECT_GT(clicks[0].time, result.firstFrameHostTime);

    const auto frames = testsupport::decodeMovie(result.url);
    ASSERT_FALSE(frames.empty());
    // The marker covers 20 by 20 pixels from (200, 300), so this pixel is at its middle, away from
    // edges blurred by the codec.
    EXPECT_TRUE(testsupport::near(frames.back().at(int(x), int(y)), 0x00ff00, 40));
}

// A server that stops answering (here: stopped by a signal) must not hang either stop.
TEST(InputTrackerWithRecorder, stopReturnsWhenTheServerHangs) {
    VirtualDisplay display(320, 240);
    ScreenRecorder::Options recorderOptions;
    recorderOptions.display = display.name();
    X11ScreenRecorder recorder(recorderOptions);
    TempFolder folder;
    recorder.start(folder.path() / "raw.mov");
    X11InputTracker tracker(on(display));
    tracker.start();
    // A frame has to be written before the freeze, or stop would have no movie to return.
    ASSERT_TRUE(eventually([&] { return recorder.health().framesWritten >= 1; }));

    kill(display.pid(), SIGSTOP);
    pause(1.5);  // long enough for both to be waiting on the server
    // Both stops run on another thread, so that a hang makes the wait below time out and not the
    // whole test program.
    auto stopped = std::async(std::launch::async, [&] {
        const auto events = tracker.stop();
        const auto result = recorder.stop();
        return std::make_pair(events.size(), result.width);
    });
    const bool returned = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The server must run again before the assertion can leave the test: the destructor of a
    // future from std::async waits for its task, which might still be stuck on the server.
    kill(display.pid(), SIGCONT);
    ASSERT_TRUE(returned);
    const auto [events, width] = stopped.get();
    EXPECT_GE(events, 1u);
    EXPECT_EQ(width, 320);
}

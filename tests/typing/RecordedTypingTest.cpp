#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "capture/CaptureFixture.h"
#include "recording/RecordingFlow.h"
#include "support/MediaTestSupport.h"
#include "support/VirtualDisplay.h"
#include "typing/TypingCache.h"
#include "typing/TypingDetector.h"
#include "typing/TypingRun.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;
using capturetest::eventually;
using capturetest::pause;
using testsupport::ChildProcess;
using testsupport::VirtualDisplay;

// Typing into a real GTK entry (its caret blinking) on Xvfb, recorded by the X11 recorder:
// the presses land inside the entry, left to right, and form one run.
TEST(RecordedTypingTest, TypingIntoAnEntryLandsInsideItLeftToRight) {
    VirtualDisplay display(640, 400, {"-br"});
    ChildProcess target({"/usr/bin/python3", std::string(REELWRIGHT_SOURCE_DIR) + "/tests/typing/typing_target.py", "100", "150"},
                        display.name(), true);
    std::string said;
    ASSERT_TRUE(eventually([&] {
        char buf[64];
        const ssize_t n = read(target.outputFd(), buf, sizeof buf);
        if (n > 0) said.append(buf, std::size_t(n));
        return said.find("ready") != std::string::npos;
    })) << "the GTK window did not come up";
    std::string id;
    testsupport::run({"xdotool", "search", "--name", "TypingTarget"}, display.name(), std::chrono::seconds(10), &id);
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    display.command({"xdotool", "windowfocus", "--sync", id});
    display.command({"xdotool", "mousemove", "600", "380"});

    ScratchFolder dir;
    const fs::path folder = dir.path("rec");
    RecordingFlow::Options options;
    options.recorder.display = display.name();
    options.tracker.display = display.name();
    RecordingFlow flow(options);
    flow.start(folder);
    pause(2.0);  // the caret blinks on its own a while first
    const std::string text = "typing lands here";
    display.command({"xdotool", "type", "--delay", "150", text});
    pause(1.0);
    const RecordingSession session = flow.stop().session;
    ASSERT_TRUE(session.keys);
    ASSERT_EQ(session.keys->size(), text.size());

    const auto spots = TypingDetector::detect(session.videoURL, *session.keys, session.pixelsPerPoint);
    std::vector<double> xs;
    // GTK redraws the whole entry for a keystroke as for a blink of its caret: the damage
    // can't tell them apart, so the recording leaves the typing to be found from its frames.
    EXPECT_FALSE(TypingCache::load(folder, session.videoURL, *session.keys));
    for (const TypingSpot& s : spots) {
        if (!s.landing) continue;
        // Inside the entry: its window spans x 100-460, y 150-190.
        EXPECT_GE(s.landing->region.x, 100) << s.t;
        EXPECT_LE(s.landing->x, 460) << s.t;
        EXPECT_GE(s.landing->region.y, 150) << s.t;
        EXPECT_LE(s.landing->region.y + s.landing->region.height, 190) << s.t;
        xs.push_back(s.landing->x);
    }
    EXPECT_GE(xs.size(), text.size() * 3 / 4);
    EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));
    const auto runs = TypingRuns::group(spots);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].points.size(), xs.size());
}

// Typing a line into a real xterm at the top left while the pointer rests at the bottom
// right, recorded by the X11 recorder: the spots the recording keeps, told by the server's
// damage at capture time, lie on the typed line, left to right, as those found later from
// the movie's frames do.
TEST(RecordedTypingTest, TypingIntoATerminalLandsOnTheTypedLineByDamageAndByFrames) {
    VirtualDisplay display(640, 400, {"-br"});
    // `cat` echoes nothing itself: the terminal draws each typed glyph on the first line.
    ChildProcess terminal({"xterm", "-T", "TypingTerm", "-geometry", "60x6+0+0", "-fn", "fixed", "-e", "cat"},
                          display.name());
    std::string id;
    ASSERT_TRUE(eventually([&] {
        id.clear();
        testsupport::run({"xdotool", "search", "--onlyvisible", "--name", "TypingTerm"}, display.name(), std::chrono::seconds(10), &id);
        return id.find_first_of("0123456789") != std::string::npos;
    })) << "the terminal did not come up";
    id = id.substr(0, id.find('\n'));
    display.command({"xdotool", "windowfocus", "--sync", id});
    display.command({"xdotool", "mousemove", "630", "390"});

    ScratchFolder dir;
    const fs::path folder = dir.path("rec");
    RecordingFlow::Options options;
    options.recorder.display = display.name();
    options.tracker.display = display.name();
    RecordingFlow flow(options);
    flow.start(folder);
    pause(1.0);
    const std::string text = "typing lands on this line";
    display.command({"xdotool", "type", "--delay", "120", text});
    pause(1.0);
    const RecordingSession session = flow.stop().session;
    ASSERT_TRUE(session.keys);
    ASSERT_EQ(session.keys->size(), text.size());

    const auto recorded = TypingCache::load(folder, session.videoURL, *session.keys);
    ASSERT_TRUE(recorded) << "the recording keeps where the presses landed";
    const auto found = TypingDetector::detect(session.videoURL, *session.keys, session.pixelsPerPoint);
    // The first line of glyphs: "fixed" is 6 x 13 pixels, inside the terminal's 2-pixel border.
    const int lineRight = 2 + 6 * int(text.size()) + 8, lineBottom = 2 + 13 + 4;
    struct Source {
        const char* name;
        const std::vector<TypingSpot>& spots;
        std::size_t landedAtLeast;
    };
    // The frames miss a few presses the damage sees: a space moves only the block cursor,
    // onto a cell that looked like that before.
    for (const Source& source : {Source{"damage", *recorded, text.size() * 3 / 4}, Source{"frames", found, text.size() / 2}}) {
        SCOPED_TRACE(source.name);
        const std::vector<TypingSpot>& spots = source.spots;
        std::vector<double> xs;
        for (const TypingSpot& s : spots) {
            if (!s.landing) continue;
            EXPECT_LE(s.landing->region.y + s.landing->region.height, lineBottom) << s.t;
            EXPECT_LE(s.landing->x, lineRight) << s.t;
            xs.push_back(s.landing->x);
        }
        EXPECT_GE(xs.size(), source.landedAtLeast);
        EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));
        EXPECT_EQ(TypingRuns::group(spots).size(), 1u);
    }
}

}  // namespace
}  // namespace reelwright

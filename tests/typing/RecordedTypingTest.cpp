#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "capture/CaptureFixture.h"
#include "recording/RecordingFlow.h"
#include "support/MediaTestSupport.h"
#include "support/VirtualDisplay.h"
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

}  // namespace
}  // namespace reelwright

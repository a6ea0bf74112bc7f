#include "capture/MonitorLayout.h"

#include <gtest/gtest.h>

#include "capture/XcbConnection.h"
#include "support/VirtualDisplay.h"

using namespace reelwright;
using testsupport::VirtualDisplay;

namespace {

// A 1920 × 1080 primary with a 1280 × 1024 monitor on its left, lower edges aligned,
// and a 1080 × 1920 portrait one on its right, top edges aligned.
MonitorLayout threeMonitors() {
    return MonitorLayout({{{0, 56, 1280, 1024}, false, "left"},
                          {{1280, 0, 1920, 1080}, true, "middle"},
                          {{3200, 0, 1080, 1920}, false, "right"}});
}

}  // namespace

TEST(MonitorLayout, monitorUnderThePointer) {
    const MonitorLayout layout = threeMonitors();
    struct Case {
        double x, y;
        const char* expected;
    };
    const Case cases[] = {
        {10, 500, "left"},       {1279.5, 500, "left"},   {1280, 500, "middle"},
        {3199, 1079, "middle"},  {3200, 1079, "right"},   {4279, 1919, "right"},
        {10, 10, "middle"},      // above the left monitor: in none, so the primary
        {4280, 0, "middle"},     // right of everything
    };
    for (const Case& c : cases) {
        const Monitor* m = layout.monitorAt(c.x, c.y);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->name, c.expected) << c.x << "," << c.y;
    }
    EXPECT_EQ(MonitorLayout().monitorAt(0, 0), nullptr);
    // Without a flagged primary the first monitor stands in.
    const MonitorLayout unflagged({{{0, 0, 100, 100}, false, "a"}, {{100, 0, 100, 100}, false, "b"}});
    EXPECT_EQ(unflagged.primary()->name, "a");
    EXPECT_EQ(unflagged.monitorAt(500, 500)->name, "a");
}

TEST(MonitorLayout, rootCoordinatesBecomeGlobalPointsWithYUpFromThePrimary) {
    const MonitorLayout layout = threeMonitors();
    struct Case {
        double rootX, rootY;
        GlobalPoint expected;
    };
    const Case cases[] = {
        {1280, 1080, {0, 0}},         // bottom-left of the primary
        {1280, 0, {0, 1080}},         // its top-left
        {0, 1080, {-1280, 0}},        // bottom-left of the left monitor
        {3200, 1920, {1920, -840}},   // bottom-left of the portrait one
        {1500.5, 300.25, {220.5, 779.75}},
    };
    for (const Case& c : cases) EXPECT_EQ(layout.toGlobal(c.rootX, c.rootY), c.expected);

    const auto& m = layout.monitors();
    EXPECT_EQ(layout.toGlobal(m[0].bounds), (ScreenRect{-1280, 0, 1280, 1024}));
    EXPECT_EQ(layout.toGlobal(m[1].bounds), (ScreenRect{0, 0, 1920, 1080}));
    EXPECT_EQ(layout.toGlobal(m[2].bounds), (ScreenRect{1920, -840, 1080, 1920}));
}

// The session builder's formula, applied to a point of each monitor, must land on
// that point's pixel of the monitor's own movie.
TEST(MonitorLayout, sessionFormulaRecoversMoviePixelsOnEveryMonitor) {
    const MonitorLayout layout = threeMonitors();
    for (const Monitor& m : layout.monitors()) {
        const ScreenRect f = layout.toGlobal(m.bounds);
        const double s = m.bounds.width / f.width;
        const double rootX = m.bounds.x + 123, rootY = m.bounds.y + 45;
        const GlobalPoint p = layout.toGlobal(rootX, rootY);
        EXPECT_DOUBLE_EQ((p.x - f.x) * s, 123) << m.name;
        EXPECT_DOUBLE_EQ((f.y + f.height - p.y) * s, 45) << m.name;
    }
}

TEST(MonitorLayout, readsTheServersMonitors) {
    VirtualDisplay display(640, 480);
    display.command({"xrandr", "--setmonitor", "L", "320/80x480/120+0+0", "none"});
    display.command({"xrandr", "--setmonitor", "*R", "320/80x400/100+320+40", "screen"});
    const MonitorLayout layout = MonitorLayout::query(XcbConnection(display.name()));
    ASSERT_EQ(layout.monitors().size(), 2u);
    const Monitor* left = layout.monitorAt(10, 10);
    EXPECT_EQ(left->name, "L");
    EXPECT_EQ(left->bounds, (PixelRect{0, 0, 320, 480}));
    EXPECT_FALSE(left->primary);
    EXPECT_EQ(layout.primary()->name, "R");
    EXPECT_EQ(layout.primary()->bounds, (PixelRect{320, 40, 320, 400}));
}

TEST(MonitorLayout, withoutRandrTheWholeScreenIsOneMonitor) {
    VirtualDisplay display(400, 300, {"-extension", "RANDR"});
    const MonitorLayout layout = MonitorLayout::query(XcbConnection(display.name()));
    ASSERT_EQ(layout.monitors().size(), 1u);
    EXPECT_EQ(layout.primary()->bounds, (PixelRect{0, 0, 400, 300}));
}

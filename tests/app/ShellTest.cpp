/*
 * Checks the small pieces of the recording shell: the elapsed clock and its blinking dot, the
 * toolbar's position and outline, and the countdown. The clock and toolbar tests are tables of
 * inputs and results and need no event loop. The countdown runs on real time, so its fixture makes
 * the Qt application, shortens the step and counts finishes, and the tests drive it with runUntil
 * and runFor.
 */
#include <gtest/gtest.h>

#include "app/Countdown.h"
#include "app/ElapsedClock.h"
#include "app/ShellContext.h"
#include "app/ToolbarPlacement.h"
#include "QtTestApp.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

// Fractions are cut off, not rounded, so 59.9 still reads 0:59. Minutes never roll over into
// hours: 4503 = 75 x 60 + 3 reads 75:03. Negative times read as zero.
TEST(ElapsedClockTest, FormatsWholeSecondsAsMinutesAndSeconds) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},      {0.999, "0:00"},    {7, "0:07"},        {59.9, "0:59"},
        {60, "1:00"},     {65, "1:05"},       {750, "12:30"},     {3600, "60:00"},
        {4503, "75:03"},  {-3, "0:00"},       {-0.2, "0:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(elapsedClockText(c.seconds).toStdString(), c.text) << c.seconds;
}

// The dot follows the number of whole half seconds: 61.7 holds 123, which is odd, so it is dark.
// Times before the start count as bright.
TEST(ElapsedClockTest, DotIsBrightDuringEvenHalfSeconds) {
    const struct {
        double seconds;
        bool bright;
    } cases[] = {{0, true}, {0.49, true}, {0.5, false}, {0.99, false}, {1.0, true}, {61.7, false}, {-1, true}};
    for (const auto& c : cases) EXPECT_EQ(elapsedDotBright(c.seconds), c.bright) << c.seconds;
}

TEST(ElapsedClockTest, ShellContextReadsTheClockFromTheStartDate) {
    const ShellContext shell;
    const QDateTime since = QDateTime::fromString("2024-05-01T10:00:00", Qt::ISODate);
    EXPECT_EQ(shell.clockText(since, since.addMSecs(65'400)), "1:05");
    EXPECT_EQ(shell.clockText(QDateTime(), since), "0:00");  // not recording
    EXPECT_FALSE(shell.dotBright(since, since.addMSecs(1'600)));
}

TEST(ToolbarPlacementTest, CentredAboveTheBottomOfTheAvailableArea) {
    // These origins imply a default toolbar 420 wide whose top is 120 above the area's end. On the
    // second monitor x = 1920 + (1280 - 420) / 2 = 2350 and y = 800 - 120 = 680.
    const struct {
        QRect available;
        QPoint origin;
    } cases[] = {
        {{0, 0, 1920, 1050}, {750, 930}},      // a panel at the bottom took 30 rows
        {{1920, 0, 1280, 800}, {2350, 680}},   // the second monitor, to the right
        {{0, 28, 1440, 872}, {510, 780}},      // a panel at the top
        {{-1024, 200, 1024, 768}, {-722, 848}},  // left of and below the first monitor
    };
    for (const auto& c : cases) EXPECT_EQ(toolbarOrigin(c.available), c.origin) << c.available.x();
    // The window's lower edge is exactly the margin above the area's end.
    const QPoint p = toolbarOrigin({0, 0, 800, 600}, {200, 50});
    EXPECT_EQ(p.y() + 50 + toolbarBottomMargin, 600);
}

TEST(ToolbarPlacementTest, TheCapsuleRegionHasRoundEndsAndAStraightMiddle) {
    const QRegion r = capsuleRegion({10, 20, 100, 40});  // radius 20
    EXPECT_EQ(r.boundingRect(), QRect(10, 20, 100, 40));
    // The arcs agree with testing pixel centres against a circle of radius 20 around (30, 40). In
    // row 20 the centre lies 19.5 above the middle, so the half width is about 4.44 and the edge
    // about 25.56: pixel 26, centred at 26.5, is inside and pixel 25 is not.
    const struct {
        QPoint pixel;
        bool inside;
    } cases[] = {
        {{60, 20}, true},   {{60, 59}, true},   {{10, 39}, true},   {{109, 40}, true},  // edges' middles
        {{10, 20}, false},  {{109, 20}, false}, {{10, 59}, false},  {{109, 59}, false},  // corners
        {{15, 25}, false},  {{17, 27}, true},   {{26, 20}, true},   {{25, 20}, false},  // the arcs
        {{60, 60}, false},  {{110, 40}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(r.contains(c.pixel), c.inside) << c.pixel.x() << "," << c.pixel.y();
    // Symmetric about both axes, like the capsule.
    for (int y = 20; y < 60; ++y)
        for (int x = 10; x < 110; ++x) ASSERT_EQ(r.contains({x, y}), r.contains({119 - x, 79 - y})) << x << "," << y;
    EXPECT_TRUE(capsuleRegion({}).isEmpty());
}

class CountdownTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(guiApp(), nullptr);
        // A full count of three steps takes about 120 ms, so the 200 ms waits in the tests outlast
        // any count still running.
        countdown.setStepMilliseconds(40);
        QObject::connect(&countdown, &Countdown::finished, [this] { ++finished; });
    }
    Countdown countdown;
    int finished = 0;
};

TEST_F(CountdownTest, CountsThreeTwoOneThenFinishesOnce) {
    std::vector<int> shown;
    // Reads the value when the signal arrives, so the countdown has to store each number before
    // announcing it. The final 0 is announced too.
    QObject::connect(&countdown, &Countdown::valueChanged, [&] { shown.push_back(countdown.value()); });
    countdown.start();
    ASSERT_TRUE(runUntil([&] { return finished > 0; }));
    runFor(200);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(shown, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_FALSE(countdown.running());
}

TEST_F(CountdownTest, StartingAgainWhileCountingRestartsAtThreeAndFinishesOnce) {
    countdown.start();
    ASSERT_TRUE(runUntil([&] { return countdown.value() == 2; }));
    countdown.start();
    // No events run in between, so start() itself must set the 3.
    EXPECT_EQ(countdown.value(), 3);
    ASSERT_TRUE(runUntil([&] { return finished > 0; }));
    // Time enough for a step left over from the first count to finish a second time, if the
    // restart had not dropped it.
    runFor(200);
    EXPECT_EQ(finished, 1);
}

TEST_F(CountdownTest, CancelReturnsToZeroAndNothingFinishes) {
    // Cancelled at each number, including 1, whose step is already under way.
    for (int at : {3, 2, 1}) {
        // Each pass reuses the same countdown, so this also shows that it can start again after a
        // cancel.
        countdown.start();
        ASSERT_TRUE(runUntil([&] { return countdown.value() == at; }));
        countdown.cancel();
        EXPECT_EQ(countdown.value(), 0);
        EXPECT_FALSE(countdown.running());
        runFor(200);
        EXPECT_EQ(finished, 0) << "cancelled at " << at;
    }
}

}  // namespace
}  // namespace reelwright

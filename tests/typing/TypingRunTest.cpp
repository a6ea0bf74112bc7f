/*
 * Checks how TypingRuns::group cuts spots into runs, using spots made by hand so that no movie is
 * needed. A table gives the press times expected in each run, and a separate test checks the
 * points and bounds kept in one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "typing/TypingRun.h"

namespace reelwright {
namespace {

// Builds a landing as for a 6 x 12 glyph with its corner at x, y: the point is the middle of the
// right edge, so 108, 52 gives 114, 58.
TypingSpot landed(double t, int x, int y) {
    return {t, KeyKind::regular, TypingSpot::Landing{double(x + 6), y + 6.0, {x, y, 6, 12}}};
}
TypingSpot unlanded(double t) { return {t, KeyKind::regular, std::nullopt}; }

struct Case {
    std::string name;
    std::vector<TypingSpot> spots;
    std::vector<std::vector<double>> runs;  ///< the times of each run's points
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Consecutive landings here are 8 pixels apart within a run. The rows also bracket the longest
// pause: 1.3 s between landings, with unlanded presses passed over, stays one run, while 1.8 s
// splits it even though the line goes on.
std::vector<Case> groupings() {
    return {
        {"AlongALine", {landed(1.0, 100, 50), landed(1.2, 108, 50), landed(1.4, 116, 50)}, {{1.0, 1.2, 1.4}}},
        {"PauseEndsARun", {landed(1.0, 100, 50), landed(1.2, 108, 50), landed(3.0, 116, 50), landed(3.2, 124, 50)},
         {{1.0, 1.2}, {3.0, 3.2}}},
        {"JumpEndsARun", {landed(1.0, 100, 50), landed(1.2, 108, 50), landed(1.4, 900, 700), landed(1.6, 908, 700)},
         {{1.0, 1.2}, {1.4, 1.6}}},
        {"LonePressIsNoRun", {landed(1.0, 100, 50), landed(1.2, 900, 700), landed(1.4, 908, 700)}, {{1.2, 1.4}}},
        {"UnlandedPressesArePassedOver", {landed(1.0, 100, 50), unlanded(1.5), unlanded(2.0), landed(2.3, 108, 50)},
         {{1.0, 2.3}}},
        {"AnyOrder", {landed(1.4, 116, 50), landed(1.0, 100, 50), landed(1.2, 108, 50)}, {{1.0, 1.2, 1.4}}},
        {"NothingLanded", {unlanded(1.0), unlanded(1.2)}, {}},
    };
}

class TypingRunsTest : public ::testing::TestWithParam<Case> {};

TEST_P(TypingRunsTest, GroupsLandingsCloseInTimeAndSpace) {
    const Case& c = GetParam();
    const std::vector<TypingRun> runs = TypingRuns::group(c.spots);
    ASSERT_EQ(runs.size(), c.runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::vector<double> times;
        for (const TypingRun::Point& p : runs[i].points) times.push_back(p.t);
        EXPECT_EQ(times, c.runs[i]) << "run " << i;
        // Reads the first and last expected times, so a run listed in the table must not be empty.
        EXPECT_EQ(runs[i].start, c.runs[i].front());
        EXPECT_EQ(runs[i].end, c.runs[i].back());
    }
}

INSTANTIATE_TEST_SUITE_P(Typing, TypingRunsTest, ::testing::ValuesIn(groupings()),
                         [](const auto& info) { return info.param.name; });

TEST(TypingRunTest, RunHoldsItsLandingsPointsAndBounds) {
    const auto runs = TypingRuns::group({landed(1.0, 100, 50), landed(1.2, 108, 52)});
    ASSERT_EQ(runs.size(), 1u);
    // The union of x 100 to 106 with 108 to 114 and of y 50 to 62 with 52 to 64, hence 14 by 14.
    EXPECT_EQ(runs[0].bounds, (PixelBox{100, 50, 14, 14}));
    EXPECT_EQ(runs[0].points[1], (TypingRun::Point{1.2, 114, 58}));
}

}  // namespace
}  // namespace reelwright

#include <gtest/gtest.h>

#include <vector>

#include "typing/LumaGrid.h"
#include "typing/TypingDetector.h"

namespace reelwright {
namespace {

// A 10 x 6 plane in cells of 4: full cells average 16 pixels, the right column's 2 x 4 and
// the bottom row's 4 x 2 only their own.
TEST(LumaGridTest, CellsAverageTheirPixelsAndEdgeCellsOnlyThoseTheyHold) {
    std::vector<std::uint8_t> plane(10 * 6, 0);
    const auto set = [&](int x, int y, std::uint8_t v) { plane[std::size_t(y) * 10 + x] = v; };
    set(0, 0, 160);                            // one pixel of 16 in the first cell: 10
    for (int y = 0; y < 4; ++y) set(9, y, 200);  // half of the right column's cells: 100
    for (int x = 4; x < 8; ++x) set(x, 5, 255);  // half of a bottom cell: 128 (rounded)
    const LumaGrid g = LumaGrid::ofPlane(plane.data(), 10, 10, 6, 4);
    ASSERT_EQ(g.columns, 3);
    ASSERT_EQ(g.rows, 2);
    EXPECT_EQ(g.at(0, 0), 10);
    EXPECT_EQ(g.at(1, 0), 0);
    EXPECT_EQ(g.at(2, 0), 100);
    EXPECT_EQ(g.at(1, 1), 128);
    EXPECT_EQ(g.at(0, 1), 0);
}

TEST(LumaGridTest, CellsGrowWithTheDesktopScale) {
    EXPECT_EQ(TypingDetector::cellPixels({}, 1), 4);
    EXPECT_EQ(TypingDetector::cellPixels({}, 2), 8);
    EXPECT_EQ(TypingDetector::cellPixels({}, 0), 4);  // an unknown scale counts as 1
}

}  // namespace
}  // namespace reelwright

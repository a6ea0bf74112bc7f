#include "compose/CursorArt.h"

#include <gtest/gtest.h>

#include <cmath>

#include "compose/Pixels.h"

namespace reelwright {
namespace {

using testing::Pixels;

/// The picture's pixel at (column, row) counted from its top-left corner.
std::array<int, 4> fromTop(const Pixels& p, std::int64_t col, std::int64_t row) {
    return p.at(col, p.area.height - 1 - row);
}

Pixels picture(const CursorArt& art) {
    const Rect e = art.image.extent();
    return testing::render(art.image, {0, 0, std::int64_t(e.width), std::int64_t(e.height)});
}

TEST(CursorArt, FallbackSizes) {
    struct Case {
        Size requested;
        Size pointSize;
        double pixelWidth, pixelHeight;
    } cases[] = {
        {{17, 23}, {17, 23}, 136, 184},
        {{0, 0}, {17, 23}, 136, 184},          // no usable size: the built-in one
        {{17.5, 23.5}, {17.5, 23.5}, 140, 188},  // fractions kept, pixels whole
        {{17.3, 23.3}, {17.3, 23.3}, 138, 186},  // truncated
        {{NAN, 23}, {17, 23}, 136, 184},
    };
    for (const Case& c : cases) {
        const CursorArt art = CursorArt::fallback(c.requested);
        EXPECT_EQ(art.pointSize, c.pointSize);
        EXPECT_EQ(art.hotSpot, (Point{4, 4}));
        EXPECT_EQ(art.image.extent(), (Rect{0, 0, c.pixelWidth, c.pixelHeight}));
    }
}

TEST(CursorArt, FallbackArrowHasItsTipAtTheHotSpotBlackInsideWhiteOutline) {
    const Pixels p = picture(CursorArt::fallback());
    const std::array<int, 4> white{255, 255, 255, 255}, black{0, 0, 0, 255}, clear{0, 0, 0, 0};
    // Points from the top-left, 8 pixels each.
    const auto atPoint = [&](double x, double y) { return fromTop(p, std::int64_t(x * 8), std::int64_t(y * 8)); };
    EXPECT_EQ(atPoint(4, 4), white);       // the tip, on the outline
    EXPECT_EQ(atPoint(4, 12), white);      // left edge
    EXPECT_EQ(atPoint(12.25, 21.5), white);  // the tail's end
    EXPECT_EQ(atPoint(6, 12), black);      // inside
    EXPECT_EQ(atPoint(11, 18.5), black);   // inside the tail
    EXPECT_EQ(atPoint(1, 1), clear);
    EXPECT_EQ(atPoint(15, 5), clear);      // beside the slanted edge
    EXPECT_EQ(atPoint(7, 20), clear);      // between the arrow's foot and the tail

    // Nothing lies above or left of the tip beyond the round stroke (0.75 point = 6 pixels).
    std::int64_t left = p.area.width, top = p.area.height;
    for (std::int64_t row = 0; row < p.area.height; ++row)
        for (std::int64_t col = 0; col < p.area.width; ++col)
            if (fromTop(p, col, row)[3] >= 128) {
                left = std::min(left, col);
                top = std::min(top, row);
            }
    EXPECT_NEAR(double(left), 32 - 6, 1);
    EXPECT_NEAR(double(top), 32 - 6, 1);
}

TEST(CursorArt, FallbackArrowEdgesAreAntiAliased) {
    const Pixels p = picture(CursorArt::fallback());
    // Along a row through the tail, alpha rises from 0 to 255 through in-between values.
    bool partial = false;
    for (std::int64_t col = 0; col < p.area.width; ++col) {
        const int a = fromTop(p, col, 120)[3];
        if (a > 0 && a < 255) partial = true;
    }
    EXPECT_TRUE(partial);
    // Premultiplied: colour never exceeds alpha.
    for (std::size_t i = 0; i < p.data.size(); i += 4)
        for (int c = 0; c < 3; ++c) ASSERT_LE(p.data[i + c], p.data[i + 3]);
}

TEST(CursorArt, SystemArrowKeepsTheInvariants) {
    // Depends on the machine's cursor theme; either way the picture is 8 pixels per point.
    const CursorArt art = CursorArt::system();
    EXPECT_GE(art.pointSize.width, 1);
    EXPECT_GE(art.pointSize.height, 1);
    EXPECT_EQ(art.image.extent(), (Rect{0, 0, std::trunc(8 * art.pointSize.width), std::trunc(8 * art.pointSize.height)}));
    EXPECT_GE(art.hotSpot.x, 0);
    EXPECT_LE(art.hotSpot.x, art.pointSize.width);
    EXPECT_GE(art.hotSpot.y, 0);
    EXPECT_LE(art.hotSpot.y, art.pointSize.height);
    const Pixels p = picture(art);
    int opaque = 0;
    for (std::size_t i = 3; i < p.data.size(); i += 4) opaque += p.data[i] == 255;
    EXPECT_GT(opaque, 100);
}

}  // namespace
}  // namespace reelwright

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "typing/DamageTyping.h"

namespace reelwright {
namespace {

constexpr int width = 1920, height = 1080;
constexpr double origin = 100;  // host time of the movie's first frame

struct Reported {
    double t;  ///< seconds from the first frame
    std::vector<PixelBox> boxes;
};

ScreenDamage damageOf(const std::vector<Reported>& reports) {
    ScreenDamage d;
    for (const Reported& r : reports) d.add(origin + r.t, r.boxes, width, height);
    return d;
}

// One press at 1 s, judged from what the server reported around it.
TEST(DamageTypingTest, APressLandsOnTheOneSmallChangeJustAfterIt) {
    const PixelBox glyph{400, 300, 7, 14}, caret{407, 300, 2, 14};
    struct Case {
        const char* what;
        std::vector<Reported> reports;
        std::optional<PixelBox> region;
    };
    const Case cases[] = {
        {"a glyph and its caret", {{1.02, {glyph}}, {1.03, {caret}}}, PixelBox{400, 300, 9, 14}},
        {"nothing reported (a password field)", {}, std::nullopt},
        {"too late: after the window", {{1.3, {glyph}}}, std::nullopt},
        {"a caret redrawn in place as before (a blink)", {{0.5, {caret}}, {1.05, {caret}}}, std::nullopt},
        {"a flood of output", {{1.02, {{0, 100, 1920, 800}}}}, std::nullopt},
        {"a glyph and a large change elsewhere", {{1.02, {glyph, {0, 600, 1920, 400}}}}, std::nullopt},
        {"two small changes far apart (a clock ticks)", {{1.02, {glyph, {1800, 10, 40, 14}}}}, std::nullopt},
        {"a spinner already turning before the press",
         {{0.9, {{900, 500, 20, 20}}}, {0.95, {{900, 500, 20, 20}}}, {1.02, {{901, 500, 20, 20}}}},
         std::nullopt},
        {"more boxes than kept: their bounding box", {{1.02, std::vector<PixelBox>(40, glyph)}}, PixelBox{400, 300, 7, 14}},
        {"clipped to the screen", {{1.02, {{1915, 1075, 10, 10}}}}, PixelBox{1915, 1075, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto spots = DamageTyping::spots(damageOf(c.reports), {{1.0, KeyKind::regular}}, origin, width, height, 1);
        ASSERT_EQ(spots.size(), 1u);
        EXPECT_EQ(spots[0].t, 1.0);
        if (!c.region) {
            EXPECT_FALSE(spots[0].landing);
            continue;
        }
        ASSERT_TRUE(spots[0].landing);
        EXPECT_EQ(spots[0].landing->region, *c.region);
        EXPECT_EQ(spots[0].landing->x, c.region->x + c.region->width) << "the caret stands at the right edge";
        EXPECT_EQ(spots[0].landing->y, c.region->y + c.region->height / 2.0);
    }
}

// A line typed left to right, one press every 150 ms, with a clock ticking at the far corner
// now and then: each press lands on its glyph, the clock is passed over where typing was.
TEST(DamageTypingTest, TypingGoesOnWhereItWasAndOnlyEnoughLandingsTell) {
    std::vector<KeyEvent> keys;
    std::vector<Reported> reports;
    for (int i = 0; i < 10; ++i) {
        const double t = 1.0 + 0.15 * i;
        keys.push_back({t, i == 4 ? KeyKind::space : KeyKind::regular});
        std::vector<PixelBox> boxes{{200 + 7 * i, 500, 9, 14}};
        if (i % 3 == 2) boxes.push_back({1800, 10, 40, 14});
        reports.push_back({t + 0.02, boxes});
    }
    const auto spots = DamageTyping::spots(damageOf(reports), keys, origin, width, height, 1);
    ASSERT_EQ(spots.size(), keys.size());
    for (std::size_t i = 0; i < spots.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(spots[i].landing);
        EXPECT_EQ(spots[i].landing->x, 209 + 7 * int(i));
        EXPECT_EQ(spots[i].kind, keys[i].kind);
    }
    EXPECT_TRUE(DamageTyping::telling(spots));

    std::vector<TypingSpot> few(spots);
    for (std::size_t i = 0; i < 6; ++i) few[i].landing.reset();
    EXPECT_FALSE(DamageTyping::telling(few)) << "four of ten presses landed";
    EXPECT_FALSE(DamageTyping::telling({}));
}

// Screens drawn at 2x scale have twice the pixels per glyph: the distances grow with them.
TEST(DamageTypingTest, DistancesFollowTheScreensScale) {
    const std::vector<Reported> reports{{1.02, {{400, 300, 14, 28}, {450, 300, 4, 28}}}};
    const std::vector<KeyEvent> keys{{1.0, KeyKind::regular}};
    // 36 pixels apart: two places on a screen of small glyphs, one landing at 2x.
    EXPECT_FALSE(DamageTyping::spots(damageOf(reports), keys, origin, width, height, 0.25)[0].landing);
    const auto scaled = DamageTyping::spots(damageOf(reports), keys, origin, width, height, 2)[0].landing;
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->region, (PixelBox{400, 300, 54, 28}));
}

}  // namespace
}  // namespace reelwright

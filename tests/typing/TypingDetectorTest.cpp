/*
 * Draws small screens into movies, runs TypingDetector::detect on them with presses at known
 * times, and compares each landing with the box that was painted. The table from screens() pairs a
 * Scene with its presses and drives one parameterised test, which writes the movie, may copy it
 * into another container, detects, and checks the spots one by one. Two further tests cover
 * presses given out of time order, progress reports and cancellation. Rows that expect nothing
 * matter as much as the others: they hold the changes that must not be taken for typing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "media/RenderError.h"
#include "support/MediaTestSupport.h"
#include "typing/TypingDetector.h"
#include "typing/TypingScene.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

// Takes the left list by value, so a chain of glyph calls grows one list. Order counts: paint()
// draws marks in list order, so a mark on the right covers one on the left where they overlap.
std::vector<Mark> operator+(std::vector<Mark> a, const std::vector<Mark>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// What a press should give: nothing, or a landing whose region holds `expected` (pixels)
/// with at most a cell to spare on each side, its point at the region's right edge.
struct Press {
    double t = 0;
    std::optional<PixelBox> expected;
};

struct Case {
    std::string name;
    Scene scene;
    std::vector<Press> presses;
    /// Read from a copy in an MPEG transport stream, whose first picture comes at 1.4 s and
    /// which has no index to seek by.
    bool transportStream = false;
};

// GoogleTest finds this through the argument's type and shows the row's name in messages instead
// of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Echoes come 30 ms after their press; the caret blinks 0.5 s on, 0.5 s off.
/// A moving picture: blocks of 20 x 15 pixels whose brightness changes every 1/30 s, each
/// its own way, so that no earlier picture looks like a later one.
std::vector<Mark> video(int x, int y, int w, int h, double from, double until) {
    std::vector<Mark> marks;
    unsigned k = 0;
    for (double t = from; t < until; t += 1.0 / 30, ++k)
        for (int by = 0; by < h; by += 15)
            for (int bx = 0; bx < w; bx += 20) {
                // Unsigned arithmetic wraps by definition, so the pattern is the same on every
                // run. Mixing the step with the block's position keeps blocks from changing in
                // unison.
                const unsigned hash = (k * 2654435761u) ^ (unsigned(bx * 31 + by) * 40503u);
                // Brightness stays within 40 to 219. Each mark ends at the very value of t where
                // the next step's begins, and paint() leaves out the end time, so one mark per
                // block shows at a time.
                marks.push_back({{x + bx, y + by, 20, 15}, std::uint8_t(40 + (hash >> 7) % 180), t, t + 1.0 / 30});
            }
    return marks;
}

// Sets just what the rows vary. The size stays at Scene's 640 x 360 and the background at 16,
// which the boxes in screens() count on.
Scene scene(double duration, std::vector<Mark> marks, bool changesOnly = false) {
    Scene s;
    s.duration = duration;
    s.marks = std::move(marks);
    s.changesOnly = changesOnly;
    return s;
}

std::vector<Case> screens() {
    std::vector<Case> c;
    const auto add = [&](std::string name, Scene s, std::vector<Press> presses, bool transportStream = false) {
        c.push_back(Case{std::move(name), std::move(s), std::move(presses), transportStream});
    };
    // With 30 pictures a second, a mark from 1.03 s first shows in the picture at 31/30 s. The
    // glyph's hole lies inside its block, so the changed box is the whole 6 x 12.
    add("GlyphAppearsAfterPress", scene(8, glyph(200, 100, 1.03) + glyph(420, 240, 7.03)),
        {{1.0, PixelBox{200, 100, 6, 12}}, {7.0, PixelBox{420, 240, 6, 12}}});
    // Pictures exist here at whole seconds and at 1.03 and 6.53 s. The press at 6.5 s therefore
    // has the picture of 6.0 s as the last one before it.
    add("GlyphInMovieOfChangedPicturesOnly", scene(8, glyph(200, 100, 1.03) + glyph(420, 240, 6.53), true),
        {{1.0, PixelBox{200, 100, 6, 12}}, {6.5, PixelBox{420, 240, 6, 12}}});
    // The presses keep the times of the first row although the copy's pictures carry later ones,
    // so press times must be counted from the first picture.
    add("MovieWhoseFirstPictureIsLate", scene(8, glyph(200, 100, 1.03) + glyph(420, 240, 7.03)),
        {{1.0, PixelBox{200, 100, 6, 12}}, {7.0, PixelBox{420, 240, 6, 12}}}, true);
    // The old caret vanishes at x 200 and the new one ends at x 210, both on rows 99 to 112, so
    // the change is 10 x 14 and takes in the glyph between them.
    add("TypingPushesTheCaretAlong",
        scene(3, glyph(200, 100, 1.03) + std::vector<Mark>{{{200, 99, 2, 14}, 235, 0, 1.03}, {{208, 99, 2, 14}, 235, 1.03}}),
        {{1.0, PixelBox{200, 99, 10, 14}}});
    // The caret switches at 2.0, 2.5, 3.0 and 3.5 s, so each press comes 10 to 20 ms before a
    // blink that could pass for its echo.
    add("CaretBlinksWithoutTyping", scene(4, blinkingCaret(300, 150, 0.5, 0, 4)),
        {{1.98, std::nullopt}, {2.48, std::nullopt}, {2.98, std::nullopt}, {3.49, std::nullopt}});
    // Each glyph appears in the same picture as a blink of the far caret, so time alone cannot
    // tell the two changes apart.
    add("CaretBlinksElsewhereWhileTyping",
        scene(4, blinkingCaret(500, 300, 0.5, 0, 4) + glyph(100, 100, 2.0) + glyph(108, 100, 2.5)),
        {{1.98, PixelBox{100, 100, 6, 12}}, {2.48, PixelBox{108, 100, 6, 12}}});
    add("VideoPlaysElsewhereWhileTyping", scene(3, video(400, 200, 200, 150, 0, 3) + glyph(100, 100, 1.03) + glyph(108, 100, 1.53)),
        {{1.0, PixelBox{100, 100, 6, 12}}, {1.5, PixelBox{108, 100, 6, 12}}});
    add("WholeScreenChangesAfterPress", scene(3, std::vector<Mark>{{{0, 0, 640, 360}, 128, 1.03}} + glyph(200, 100, 1.03)),
        {{1.0, std::nullopt}});
    add("OutputFloodsTheTerminal",
        scene(3, {{{0, 40, 600, 12}, 200, 1.03}, {{0, 56, 600, 12}, 200, 1.03}, {{0, 72, 600, 12}, 200, 1.03}}),
        {{1.0, std::nullopt}});
    add("TwoFarApartChanges", scene(3, glyph(100, 100, 1.03) + glyph(500, 300, 1.03)), {{1.0, std::nullopt}});
    // At 1.53 s one of the two changes lies right beside the landing of the press before, which
    // settles the choice. At 2.03 s neither is near it, so the press gets nothing.
    add("TwoFarApartChangesOneWhereTypingWas",
        scene(3, glyph(100, 100, 1.03) + glyph(108, 100, 1.53) + glyph(500, 300, 1.53) + glyph(300, 40, 2.03) + glyph(500, 200, 2.03)),
        {{1.0, PixelBox{100, 100, 6, 12}}, {1.5, PixelBox{108, 100, 6, 12}}, {2.0, std::nullopt}});
    // The glyph is there from the first picture on, so it is content but no change.
    add("NothingChanges", scene(3, glyph(100, 100, 0)), {{1.0, std::nullopt}, {2.0, std::nullopt}});
    return c;
}

class TypingDetectorTest : public ::testing::TestWithParam<Case> {};

TEST_P(TypingDetectorTest, FindsTheSmallChangeEachPressMade) {
    const Case& c = GetParam();
    ScratchFolder dir;
    fs::path movie = dir.path("raw.mov");
    writeScene(movie, c.scene);
    if (c.transportStream) {
        const fs::path copy = dir.path("raw.ts");
        run("ffmpeg -v error -i " + quoted(movie) + " -c copy " + quoted(copy));
        // Guards the row's premise: a copy that started at 0 would only repeat the first row.
        ASSERT_GT(MovieReader(copy).next()->time, 1.0);
        movie = copy;
    }
    std::vector<KeyEvent> keys;
    for (const Press& p : c.presses) keys.push_back({p.t, KeyKind::regular});

    const std::vector<TypingSpot> spots = TypingDetector::detect(movie, keys, 1);
    // Must stop the test on a mismatch, as the loop indexes spots by the number of the press.
    ASSERT_EQ(spots.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE("press at " + std::to_string(keys[i].t));
        EXPECT_EQ(spots[i].t, keys[i].t);
        const auto& expected = c.presses[i].expected;
        ASSERT_EQ(spots[i].landing.has_value(), expected.has_value());
        if (!expected) continue;
        const PixelBox& r = spots[i].landing->region;
        const int cell = TypingDetector::cellPixels({}, 1);
        // The region must hold the expected box and overshoot it by less than a cell on each side.
        // Were a cell 8 pixels, a glyph at x 200 to 206 would allow a left edge of 193 to 200 and
        // a right edge of 206 to 213.
        EXPECT_LE(r.x, expected->x);
        EXPECT_LE(r.y, expected->y);
        EXPECT_GE(r.x + r.width, expected->x + expected->width);
        EXPECT_GE(r.y + r.height, expected->y + expected->height);
        EXPECT_GT(r.x + cell, expected->x);
        EXPECT_GT(r.y + cell, expected->y);
        EXPECT_LT(r.x + r.width - cell, expected->x + expected->width);
        EXPECT_LT(r.y + r.height - cell, expected->y + expected->height);
        EXPECT_EQ(spots[i].landing->x, r.x + r.width);
        // Dividing by 2.0 keeps the half pixel when the height is odd.
        EXPECT_EQ(spots[i].landing->y, r.y + r.height / 2.0);
    }
}

// The names become part of the test names, so rows need unique ones made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Screens, TypingDetectorTest, ::testing::ValuesIn(screens()),
                         [](const auto& info) { return info.param.name; });

// The spots come back in the order the presses were given, whatever order that is.
TEST(TypingDetectorOrderTest, SpotsFollowThePressesOrder) {
    ScratchFolder dir;
    const fs::path movie = dir.path("raw.mov");
    writeScene(movie, scene(3, glyph(100, 100, 1.03) + glyph(400, 200, 2.03)));
    const std::vector<KeyEvent> keys = {{2.0, KeyKind::space}, {1.0, KeyKind::regular}};
    const auto spots = TypingDetector::detect(movie, keys, 1);
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[0].kind, KeyKind::space);
    ASSERT_TRUE(spots[0].landing && spots[1].landing);
    // A landing's x is the region's right edge: at least 406 for the glyph at 400, and a little
    // over 106 for the one at 100.
    EXPECT_GT(spots[0].landing->x, 400);
    EXPECT_LT(spots[1].landing->x, 120);
}

TEST(TypingDetectorOrderTest, ReportsProgressAndStopsWhenAsked) {
    ScratchFolder dir;
    const fs::path movie = dir.path("raw.mov");
    writeScene(movie, scene(3, glyph(100, 100, 1.03)));
    const std::vector<KeyEvent> keys = {{1.0, KeyKind::regular}, {2.0, KeyKind::regular}};
    std::vector<double> reported;
    TypingDetector::detect(movie, keys, 1, {}, [&](double f) { reported.push_back(f); });
    // One report per press, 1/2 and then 2/2. The press at 2.0 s has no change to find and still
    // counts.
    EXPECT_EQ(reported, (std::vector<double>{0.5, 1.0}));

    std::stop_source stop;
    // Asking before the call makes the outcome independent of how fast detection runs.
    stop.request_stop();
    EXPECT_THROW(TypingDetector::detect(movie, keys, 1, {}, {}, stop.get_token()), OperationCancelled);
}

}  // namespace
}  // namespace reelwright

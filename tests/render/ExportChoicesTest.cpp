#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "compose/CursorArt.h"
#include "compose/FrameComposer.h"
#include "media/ExportFormats.h"
#include "render/ExportChoices.h"

namespace reelwright {
namespace {

using Size = ExportChoices::Size;
using Shape = ExportChoices::Shape;

RecordingSession screen(std::int64_t width, std::int64_t height) {
    RecordingSession s;
    s.videoURL = "/nowhere/raw.mov";
    s.width = width;
    s.height = height;
    return s;
}

ExportChoices choose(Size size, Shape shape, const char* file = "out.mp4", const char* quality = "standard") {
    ExportChoices c;
    c.size = size;
    c.shape = shape;
    c.format = ExportFormats::withQuality(ExportFormats::forFile(file), quality);
    return c;
}

TEST(ExportCanvasTest, SizesAndShapesGiveTheirFrames) {
    struct Case {
        ExportChoices choices;
        std::int64_t recordingWidth, recordingHeight;
        int width, height;
        bool follows;
    };
    const Case cases[] = {
        // The automatic shape: a width class, the classic rule (the height follows, never
        // wider than the recording, at least 640).
        {choose(Size::p1080, Shape::automatic), 2880, 1800, 1920, 1272, false},
        {choose(Size::p720, Shape::automatic), 2880, 1800, 1280, 848, false},
        {choose(Size::p480, Shape::automatic), 2880, 1800, 854, 566, false},
        {choose(Size::p2160, Shape::automatic), 2880, 1800, 2880, 1908, false},
        {choose(Size::original, Shape::automatic), 2880, 1800, 2880, 1908, false},
        {choose(Size::p2160, Shape::automatic), 5120, 2880, 3840, 2328, false},
        {choose(Size::p1440, Shape::automatic), 5120, 2880, 2560, 1552, false},
        {choose(Size::p1080, Shape::automatic), 320, 200, 640, 424, false},
        // Fixed shapes: their standard frames whatever the recording.
        {choose(Size::p1080, Shape::landscape16x9), 2880, 1800, 1920, 1080, false},
        {choose(Size::p1080, Shape::portrait9x16), 2880, 1800, 1080, 1920, true},
        {choose(Size::p1080, Shape::square1x1), 2880, 1800, 1080, 1080, true},
        {choose(Size::p1080, Shape::standard4x3), 2880, 1800, 1440, 1080, false},
        {choose(Size::p720, Shape::landscape16x9), 320, 200, 1280, 720, false},
        {choose(Size::p720, Shape::portrait9x16), 2880, 1800, 720, 1280, true},
        {choose(Size::p720, Shape::square1x1), 2880, 1800, 720, 720, true},
        {choose(Size::p720, Shape::standard4x3), 2880, 1800, 960, 720, false},
        {choose(Size::p480, Shape::landscape16x9), 2880, 1800, 854, 480, false},
        {choose(Size::p480, Shape::portrait9x16), 2880, 1800, 480, 854, true},
        {choose(Size::p1440, Shape::standard4x3), 2880, 1800, 1920, 1440, false},
        {choose(Size::p2160, Shape::landscape16x9), 2880, 1800, 3840, 2160, false},
        {choose(Size::p2160, Shape::portrait9x16), 2880, 1800, 2160, 3840, true},
        // Original: as tall as the recording, within the largest canvas.
        {choose(Size::original, Shape::portrait9x16), 2880, 1800, 1012, 1800, true},
        {choose(Size::original, Shape::landscape16x9), 2880, 1800, 3200, 1800, false},
        {choose(Size::original, Shape::portrait9x16), 1080, 1920, 1080, 1920, false},
        {choose(Size::original, Shape::landscape16x9), 8192, 8192, 8192, 4608, false},
        // Which shapes follow: narrower than 0.7 of the screen's width over height.
        {choose(Size::p1080, Shape::square1x1), 1024, 768, 1080, 1080, false},
        {choose(Size::p1080, Shape::standard4x3), 2560, 1080, 1440, 1080, true},
        {choose(Size::p1080, Shape::portrait9x16), 1080, 1920, 1080, 1920, false},
        // A GIF is capped at its quality's width, keeping the frame's shape.
        {choose(Size::p1080, Shape::automatic, "a.gif"), 2880, 1800, 720, 476, false},
        {choose(Size::p1080, Shape::automatic, "a.gif", "high"), 2880, 1800, 960, 636, false},
        {choose(Size::p1080, Shape::automatic, "a.gif", "small"), 2880, 1800, 480, 318, false},
        {choose(Size::p1080, Shape::portrait9x16, "a.gif"), 2880, 1800, 720, 1280, true},
        {choose(Size::p480, Shape::square1x1, "a.gif"), 2880, 1800, 480, 480, true},
        {choose(Size::p480, Shape::automatic, "a.gif"), 320, 200, 640, 424, false},
        // The format plays no part in a movie's frame.
        {choose(Size::p720, Shape::square1x1, "a.webm"), 2880, 1800, 720, 720, true},
    };
    for (const Case& c : cases) {
        const RecordingSession s = screen(c.recordingWidth, c.recordingHeight);
        SCOPED_TRACE(std::string(ExportCanvas::nameOf(c.choices.size)) + " " +
                     std::string(ExportCanvas::nameOf(c.choices.shape)) + " ." +
                     std::string(ExportFormats::nameOf(c.choices.format.container)) + " of " +
                     std::to_string(c.recordingWidth) + "x" + std::to_string(c.recordingHeight));
        EXPECT_EQ(ExportCanvas::size(c.choices, s, 0.05), std::pair(c.width, c.height));
        EXPECT_EQ(ExportCanvas::follows(c.choices, s), c.follows);
        EXPECT_EQ(ExportCanvas::frame(c.choices, s).follow, c.follows);
    }
}

// The default choices are the classic export's canvas for any recording and padding.
TEST(ExportCanvasTest, TheDefaultChoicesGiveTheClassicCanvas) {
    for (const auto& [w, h] : {std::pair{2880, 1800}, {1366, 768}, {640, 400}, {320, 200}, {500, 2000}, {1920, 1080}})
        for (double padding : {0.0, 0.05, 0.12, 0.5}) {
            const IntRect classic = FrameComposer::layout(screen(w, h), padding, 1920).canvas;
            EXPECT_EQ(ExportCanvas::size(ExportChoices{}, screen(w, h), padding),
                      std::pair(int(classic.width), int(classic.height)))
                << w << "x" << h << " at " << padding;
            EXPECT_EQ(ExportCanvas::frame(ExportChoices{}, screen(w, h)), OutputFrame(1920));
        }
}

TEST(ExportCanvasTest, NamesReadBackAndOthersAreRefusedNamingTheValidOnes) {
    for (Size s : {Size::original, Size::p2160, Size::p1440, Size::p1080, Size::p720, Size::p480})
        EXPECT_EQ(ExportCanvas::sizeNamed(ExportCanvas::nameOf(s)), s);
    for (Shape s : {Shape::automatic, Shape::landscape16x9, Shape::portrait9x16, Shape::square1x1, Shape::standard4x3})
        EXPECT_EQ(ExportCanvas::shapeNamed(ExportCanvas::nameOf(s)), s);
    EXPECT_EQ(ExportCanvas::sizeNamed("720P"), Size::p720);
    EXPECT_EQ(ExportCanvas::shapeNamed("AUTO"), Shape::automatic);
    struct Refusal {
        std::function<void()> attempt;
        std::string line;
    };
    const Refusal refusals[] = {
        {[] { ExportCanvas::sizeNamed("4k"); }, "Unknown size \"4k\": choose original|2160p|1440p|1080p|720p|480p"},
        {[] { ExportCanvas::sizeNamed(""); }, "Unknown size \"\": choose original|2160p|1440p|1080p|720p|480p"},
        {[] { ExportCanvas::shapeNamed("2:1"); }, "Unknown shape \"2:1\": choose auto|16:9|9:16|1:1|4:3"},
        {[] { ExportCanvas::shapeNamed("16x9"); }, "Unknown shape \"16x9\": choose auto|16:9|9:16|1:1|4:3"},
    };
    for (const Refusal& r : refusals) {
        try {
            r.attempt();
            ADD_FAILURE() << "accepted: " << r.line;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), r.line);
        }
    }
}

// Exact frames: the whole screen centred as a card, or, following, a card filling the frame
// that shows a part of the screen of its own shape.
TEST(ExportCanvasTest, ExactFramesPlaceTheCardAndTheCrop) {
    const RecordingSession s = screen(2880, 1800);
    const FrameComposer::Layout follow = FrameComposer::layout(s, 0.05, OutputFrame::exact(1080, 1920, true));
    EXPECT_EQ(follow.canvas, (IntRect{0, 0, 1080, 1920}));
    EXPECT_EQ(follow.inner, (IntRect{54, 54, 972, 1812}));
    EXPECT_NEAR(follow.view.width, 1800.0 * 972 / 1812, 1e-9);
    EXPECT_EQ(follow.view.height, 1800);
    const FrameComposer::Layout whole = FrameComposer::layout(s, 0.05, OutputFrame::exact(1920, 1080, false));
    EXPECT_EQ(whole.inner, (IntRect{183, 54, 1555, 972}));
    EXPECT_EQ(whole.view, (reelwright::Size{2880, 1800}));
    // A tall screen in a wide frame is fitted by its height.
    const FrameComposer::Layout tall = FrameComposer::layout(screen(1000, 2000), 0, OutputFrame::exact(1280, 720, false));
    EXPECT_EQ(tall.inner, (IntRect{460, 0, 360, 720}));
    EXPECT_THROW(FrameComposer::layout(s, 0.05, OutputFrame::exact(9000, 1000, false)), std::invalid_argument);
    EXPECT_THROW(FrameComposer::layout(s, 0.05, OutputFrame::exact(1000, 1, false)), std::invalid_argument);
}

/// A screen whose pointer dashes to all four corners and back, clicking in each (a zoom opens
/// there), then sweeps along the edges: the hardest moves for a camera that lags behind.
RecordingSession cornerDashes() {
    RecordingSession s = screen(2880, 1800);
    s.pixelsPerPoint = 2;
    const std::pair<double, double> corners[] = {{2, 2}, {2877, 2}, {2877, 1797}, {2, 1797}};
    double t = 0;
    s.cursor.push_back({t, 1440, 900});
    for (int round = 0; round < 2; ++round)
        for (const auto& [x, y] : corners) {
            t += round == 0 ? 0.25 : 0.05;  // a fast dash, then a near jump
            s.cursor.push_back({t, x, y});
            s.clicks.push_back({t + 0.01, x, y});
            t += 0.8;
            s.cursor.push_back({t, x, y});
        }
    for (int i = 0; i <= 40; ++i) s.cursor.push_back({t + 0.05 * i, 2877.0 * i / 40, 1797});
    return s;
}

// Following, the drawn pointer is inside the card's view at every moment, sub-frames of the
// motion blur included: the view, mapped onto the card as the composer maps it, holds it.
TEST(ExportCanvasTest, AFollowingFrameKeepsThePointerInsideTheCropAtEveryMoment) {
    const RecordingSession s = cornerDashes();
    const double duration = s.cursor.back().t + 1;
    RenderSettings zooming;
    RenderSettings still;
    still.clicksOnly = true;
    still.zoomLevel = 1;
    RenderSettings smooth;
    smooth.cursorSmoothing = 1;
    smooth.zoomLevel = 4;
    struct Case {
        const char* name;
        OutputFrame frame;
        RenderSettings settings;
    };
    const Case cases[] = {
        {"9:16 zooming", OutputFrame::exact(1080, 1920, true), zooming},
        {"1:1 zooming", OutputFrame::exact(720, 720, true), zooming},
        {"9:16 at zoom 1", OutputFrame::exact(480, 854, true), still},
        {"1:1 smooth, zoom 4", OutputFrame::exact(1080, 1080, true), smooth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameComposer composer(s, c.settings, CursorArt::fallback(), duration, c.frame, 1);
        ASSERT_TRUE(composer.follows());
        const IntRect inner = composer.inner();
        double closest = 1;  // the pointer's nearest approach to the card's edge, a share of it
        for (double t = 0; t < duration; t += CameraPath::step / 2) {
            const CameraState st = composer.path().state(t);
            const double vw = composer.viewSize().width / st.zoom, vh = composer.viewSize().height / st.zoom;
            // Recording to card pixels, as the composer draws: k = card width over view width.
            const double k = double(inner.width) / vw;
            const double x = (st.cursorX - (st.centerX - vw / 2)) * k, y = (st.cursorY - (st.centerY - vh / 2)) * k;
            ASSERT_GE(x, 0) << t;
            ASSERT_LE(x, double(inner.width)) << t;
            ASSERT_GE(y, 0) << t;
            ASSERT_LE(y, double(inner.height)) << t;
            // Nor does the view ever leave the screen.
            ASSERT_GE(st.centerX - vw / 2, -1e-6) << t;
            ASSERT_LE(st.centerX + vw / 2, 2880 + 1e-6) << t;
            closest = std::min({closest, x / double(inner.width), 1 - x / double(inner.width)});
        }
        // The corners are reached: the pointer came to the card's edge, not merely its middle.
        EXPECT_LT(closest, 0.01);
    }
}

// A following frame shows the screen at the card's shape: the camera's view has the card's
// width over height, and at zoom 1 it is the screen's full height.
TEST(ExportCanvasTest, AFollowingComposerShowsACropOfTheCardsShape) {
    RecordingSession s = screen(1600, 1000);
    s.cursor = {{0, 100, 500}, {2, 1500, 500}};
    RenderSettings settings;
    settings.clicksOnly = true;
    const FrameComposer composer(s, settings, CursorArt::fallback(), 3, OutputFrame::exact(720, 1280, true), 1);
    const IntRect inner = composer.inner();
    EXPECT_NEAR(composer.viewSize().width / composer.viewSize().height, double(inner.width) / double(inner.height), 1e-9);
    EXPECT_EQ(composer.viewSize().height, 1000);
    // It opens on the pointer (at the screen's left edge) and ends at the right.
    EXPECT_NEAR(composer.path().state(0).centerX, composer.viewSize().width / 2, 1e-9);
    EXPECT_NEAR(composer.path().state(3).centerX, 1600 - composer.viewSize().width / 2, 2);
    // Without following, the whole screen is the view, as in the classic export.
    const FrameComposer whole(s, settings, CursorArt::fallback(), 3, OutputFrame::exact(1280, 720, false), 1);
    EXPECT_FALSE(whole.follows());
    EXPECT_EQ(whole.viewSize(), (reelwright::Size{1600, 1000}));
    EXPECT_EQ(whole.path().state(1).centerX, 800);
}

}  // namespace
}  // namespace reelwright

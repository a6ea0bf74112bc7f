/*
 * Builds small synthetic recordings and source pictures, runs them through FrameComposer, and
 * compares the returned rectangles, sample counts or rendered pixels with values worked out by
 * hand. The helpers at the top supply a session, a source image and a composer with default
 * arguments; each test then asks for the geometry, one camera layer, the backdrop or a finished
 * frame. Source rows are stored top first, but rendered pixels are read with y growing upwards, so
 * the top row of a canvas is at height - 1. Pixel values are in blue, green, red, alpha order
 * throughout. The sources are handed over as images, so no movie is decoded here.
 */
#include "compose/FrameComposer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "compose/ImageRender.h"
#include "compose/Pixels.h"

namespace reelwright {
namespace {

using testing::Pixels;
using testing::render;

// The session has no clicks and no pointer positions, so by itself it gives a camera without click
// zooms and a picture without a pointer. Tests that need either one add it afterwards.
RecordingSession recording(std::int64_t w, std::int64_t h, double pixelsPerPoint = 2) {
    RecordingSession s;
    // The path need not exist: composing works from the size fields and from the source image
    // passed with each call.
    s.videoURL = "/nonexistent/raw.mov";
    s.width = w;
    s.height = h;
    s.pixelsPerPoint = pixelsPerPoint;
    return s;
}

// The byte order is blue, green, red, alpha, so {255, 0, 0, 255} is blue. Rows are packed, hence
// the stride of w * 4.
Image flat(int w, int h, std::array<std::uint8_t, 4> bgra) {
    const auto px = testing::solid(w, h, bgra);
    return Image::fromBGRA(px.data(), w, h, w * 4);
}

/// Four quadrants: top-left red, top-right green, bottom-left blue, bottom-right white.
Image quadrants(int w, int h) {
    // The cast comes first so that the whole product is computed in size_t and not in int.
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
            // With an odd size the extra column or row goes to the right or bottom half: for w = 5
            // the left half is columns 0 and 1, the right half 2 to 4.
            const bool right = x >= w / 2, bottom = y >= h / 2;
            const std::array<std::uint8_t, 4> c = !bottom ? (right ? std::array<std::uint8_t, 4>{0, 255, 0, 255}
                                                                   : std::array<std::uint8_t, 4>{0, 0, 255, 255})
                                                          : (right ? std::array<std::uint8_t, 4>{255, 255, 255, 255}
                                                                   : std::array<std::uint8_t, 4>{255, 0, 0, 255});
            std::memcpy(p, c.data(), 4);
        }
    return Image::fromBGRA(px.data(), w, h, w * 4);
}

// The built-in arrow is used instead of the system one, so pixel results do not depend on the
// machine's cursor theme. Mind the argument order: duration comes last here, but before the output
// width in the constructor.
FrameComposer composer(const RecordingSession& s, RenderSettings settings = {}, std::int64_t outputWidth = 1920,
                       int maxBlurSamples = 16, double duration = 10) {
    return FrameComposer(s, settings, CursorArt::fallback(), duration, outputWidth, maxBlurSamples);
}

// ---- geometry -------------------------------------------------------------------------------------------

// A point on the preview names the recording pixel under it, through the camera at that
// time, and back: with the whole screen in view and inside a zoom that stays on a point
// (the springs within a pixel of it two seconds in).
TEST(FrameComposerGeometry, CanvasPointsAndRecordingPixelsMapBothWays) {
    const RecordingSession s = recording(1600, 1000);
    // Zoom factor 2 on (400, 250), from 4 s to 8 s. The view is then 800 x 500 recording pixels,
    // exactly the top-left quarter of the recording, so the centre needs no shifting to stay
    // inside the picture.
    const CameraPath::Zoom fixed{4, 8, 2, 400, 250, false};
    // The session has no clicks, so the zoom handed over in the span is the only one. The span
    // merely points at the local variable, which therefore has to stay alive while the constructor
    // reads it.
    const FrameComposer c(s, RenderSettings{}, CursorArt::fallback(), 10, 1920, 4, std::span(&fixed, 1));
    const IntRect inner = c.inner();
    // Canvas points count y down from the top, while the rectangles count y up, so the card's top
    // edge is the canvas height minus maxY. Here the canvas is 1600 wide with a margin of 80,
    // which makes top 80 as well.
    const double top = double(c.canvas().height - inner.maxY());  // the card's top edge, from the canvas's top
    const double middleX = double(inner.x) + inner.width / 2.0, middleY = top + inner.height / 2.0;
    const struct { double time, x, y; Point expected; } cases[] = {
        {0, middleX, middleY, {800, 500}},                          // all in view: the middle
        {0, double(inner.x), top, {0, 0}},                          // the card's top-left corner
        {6, middleX, middleY, {400, 250}},                          // zoomed in on the point
        {6, middleX + inner.width / 4.0, middleY, {600, 250}},      // half the view is 400 px there
    };
    for (const auto& k : cases) {
        const std::optional<Point> p = c.recordingPoint(k.x, k.y, k.time);
        ASSERT_TRUE(p) << k.time;
        // One pixel of slack, because the springs approach their target gradually. In the last row
        // a quarter of the card's width, with 800 recording pixels in view, is 200 pixels: 400 +
        // 200 = 600.
        EXPECT_NEAR(p->x, k.expected.x, 1) << k.time << " " << k.x;
        EXPECT_NEAR(p->y, k.expected.y, 1) << k.time << " " << k.y;
        const std::optional<Point> back = c.canvasPoint(p->x, p->y, k.time);
        ASSERT_TRUE(back);
        // The way back uses the same camera time, so any rest of spring motion cancels out and
        // only rounding error of the doubles remains.
        EXPECT_NEAR(back->x, k.x, 1e-6);
        EXPECT_NEAR(back->y, k.y, 1e-6);
    }
    // (1, 1) lies in the 80-pixel margin around the card, where there is no recording pixel to
    // name.
    EXPECT_FALSE(c.recordingPoint(1, 1, 0)) << "the backdrop";
    // At 6 s the view reaches only to about (800, 500), so this recording pixel has no place on
    // the canvas.
    EXPECT_FALSE(c.canvasPoint(1500, 900, 6)) << "out of the zoomed view";
}

// The margin is a share of the canvas width, the card keeps the recording's proportions, and the
// canvas height is made even downwards. For 1512 x 982: the margin is 75.6, rounded to 76, the
// card 1512 - 152 = 1360 wide and 883 high, and 883 + 152 = 1035 becomes 1034. A 1512-pixel
// recording is not enlarged to 1920, but a 500-pixel one is widened to 640.
TEST(FrameComposerGeometry, CanvasAndInnerRectangles) {
    struct Case {
        std::int64_t w, h, outputWidth;
        double padding;
        IntRect canvas, inner;
    } cases[] = {
        {2880, 1800, 1920, 0.05, {0, 0, 1920, 1272}, {96, 96, 1728, 1080}},
        {1512, 982, 1920, 0.05, {0, 0, 1512, 1034}, {76, 76, 1360, 883}},
        {500, 300, 1920, 0.05, {0, 0, 640, 410}, {32, 32, 576, 346}},
        {2560, 1440, 1280, 0.05, {0, 0, 1280, 776}, {64, 64, 1152, 648}},
        {2560, 1440, 1920, 0, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {2560, 1440, 1281, 0.05, {0, 0, 1280, 776}, {64, 64, 1152, 648}},  // odd widths go down to even
        {2880, 1800, 1920, 0.15, {0, 0, 1920, 1416}, {288, 288, 1344, 840}},
        {2880, 1800, 1920, 0.9, {0, 0, 1920, 1918}, {959, 959, 2, 1}},  // too much padding: a sliver stays
    };
    for (const Case& c : cases) {
        RenderSettings settings;
        settings.padding = c.padding;
        const FrameComposer fc = composer(recording(c.w, c.h), settings, c.outputWidth);
        EXPECT_EQ(fc.canvas(), c.canvas) << c.w << " x " << c.h << " at " << c.outputWidth;
        EXPECT_EQ(fc.inner(), c.inner) << c.w << " x " << c.h << " at " << c.outputWidth;
    }
}

TEST(FrameComposerGeometry, RejectsRecordingsWithoutAPicture) {
    struct Case {
        std::int64_t w, h;
        const char* message;
    } cases[] = {
        {0, 1080, "The recording has no picture: its size is 0 x 1080 pixels."},
        {1920, -4, "The recording has no picture: its size is 1920 x -4 pixels."},
    };
    for (const Case& c : cases) {
        try {
            composer(recording(c.w, c.h));
            // Reached only when the constructor returns normally; without this line a missing
            // exception would let the case pass unnoticed.
            ADD_FAILURE() << "no error for " << c.w << " x " << c.h;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Positive limits are required as well: here the number of blur samples is 0, and in the next
    // line the output width is 0.
    EXPECT_THROW(composer(recording(100, 100), {}, 1920, 0), std::invalid_argument);
    EXPECT_THROW(composer(recording(100, 100), {}, 0, 16), std::invalid_argument);
}

// Calls the static layout function, so these large canvases are only calculated and no composer is
// built for them. In the 8193 row the card starts at y = -1 and ends at 8192: its top meets the
// canvas top and its lowest row is cut off. The 2^62 row needs care with the proportions, since
// 1728 * 2^62 does not fit in 64 bits.
TEST(FrameComposerGeometry, CanvasesOfRealScreensUpTo8192PixelsASide) {
    struct Case {
        std::int64_t w, h, outputWidth;
        double padding;
        IntRect canvas, inner;
    } cases[] = {
        {6016, 3384, 6016, 0.05, {0, 0, 6016, 3646}, {301, 301, 5414, 3045}},  // 6K at full width
        {7680, 4320, 7680, 0.05, {0, 0, 7680, 4656}, {384, 384, 6912, 3888}},  // 8K
        {4320, 7680, 4320, 0.05, {0, 0, 4320, 7344}, {216, 216, 3888, 6912}},  // 8K turned upright
        {8192, 8192, 8192, 0, {0, 0, 8192, 8192}, {0, 0, 8192, 8192}},
        {1920, 8193, 1920, 0, {0, 0, 1920, 8192}, {0, -1, 1920, 8193}},  // made even downwards: it fits
        {std::int64_t(1) << 62, std::int64_t(1) << 62, 1920, 0.05, {0, 0, 1920, 1920}, {96, 96, 1728, 1728}},
    };
    for (const Case& c : cases) {
        const FrameComposer::Layout layout = FrameComposer::layout(recording(c.w, c.h), c.padding, c.outputWidth);
        EXPECT_EQ(layout.canvas, c.canvas) << c.w << " x " << c.h << " at " << c.outputWidth;
        EXPECT_EQ(layout.inner, c.inner) << c.w << " x " << c.h << " at " << c.outputWidth;
    }
}

// The limit applies to the resulting canvas, though the message names the recording's size. A 1 x
// 8000 recording is widened to a 640-pixel canvas with a 576-pixel card, which would be 576 * 8000
// = 4,608,000 pixels high. The last two rows have an acceptable size, so there only the duration
// can be refused: 25 * 3600 s is one hour above the limit.
TEST(FrameComposerGeometry, RefusesSizesNoVideoCanHold) {
    const std::string tooLarge = " makes a picture larger than a video can be (at most 8192 x 8192 pixels).";
    struct Case {
        std::int64_t w, h, outputWidth;
        double padding, duration;
        std::string message;
    } cases[] = {
        {1440, 1'000'000, 1280, 0.05, 10, "The recording's size 1440 x 1000000" + tooLarge},  // the preview's width
        {1440, 1'000'000, 1920, 0.05, 10, "The recording's size 1440 x 1000000" + tooLarge},  // an export's
        {1920, 8194, 1920, 0, 10, "The recording's size 1920 x 8194" + tooLarge},
        {1, 8000, 1920, 0.05, 10, "The recording's size 1 x 8000" + tooLarge},  // widened to 640
        {1, INT64_MAX, 1920, 0.05, 10, "The recording's size 1 x 9223372036854775807" + tooLarge},
        {10240, 2880, 10240, 0.05, 10, "The recording's size 10240 x 2880" + tooLarge},
        {1440, 900, 1920, 0.05, 25 * 3600.0, "The movie lasts 25 hours, longer than a recording can be (at most 24 hours)."},
        {1440, 900, 1920, 0.05, 1e300,
         "The movie lasts 2.778e+296 hours, longer than a recording can be (at most 24 hours)."},
    };
    for (const Case& c : cases) {
        RenderSettings settings;
        settings.padding = c.padding;
        try {
            composer(recording(c.w, c.h), settings, c.outputWidth, 16, c.duration);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::invalid_argument& e) {
            // One side is a std::string, so this compares the text; the earlier test has two C
            // strings and needs EXPECT_STREQ for that.
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// ---- the camera layer ----------------------------------------------------------------------------------

TEST(FrameComposerLayer, ZoomOneCentredFillsInner) {
    const FrameComposer fc = composer(recording(2880, 1800));
    const IntRect in = fc.inner();
    // The state holds the view's centre, the zoom, and then the pointer, placed far outside the
    // recording so that it cannot cover a corner. The source has half the recording's resolution,
    // and the layer must still scale it to fill the card: 1440 pixels become 1728.
    const Image layer = fc.layer(quadrants(1440, 900), {1440, 900, 1, -5000, -5000}, 0);
    const Pixels p = render(layer, fc.canvas());
    EXPECT_EQ(p.at(in.x, in.maxY() - 1), (std::array<int, 4>{0, 0, 255, 255}));          // top-left red
    EXPECT_EQ(p.at(in.maxX() - 1, in.maxY() - 1), (std::array<int, 4>{0, 255, 0, 255}));  // top-right green
    EXPECT_EQ(p.at(in.x, in.y), (std::array<int, 4>{255, 0, 0, 255}));                     // bottom-left blue
    EXPECT_EQ(p.at(in.maxX() - 1, in.y), (std::array<int, 4>{255, 255, 255, 255}));
    // The layer is rendered without a backdrop, so just outside the card alpha must be 0. This and
    // the next line look one pixel beyond the left and the top edge.
    EXPECT_EQ(p.at(in.x - 1, in.y + 10)[3], 0);
    EXPECT_EQ(p.at(in.x + 10, in.maxY())[3], 0);
    // The quadrant boundary sits in the middle of inner.
    EXPECT_EQ(p.at(in.x + in.width / 2 - 3, in.y + 800), (std::array<int, 4>{0, 0, 255, 255}));
    // The columns checked keep 2 or 3 pixels away from the boundary because scaling by 1.2 mixes
    // the two colours there. With y counted upwards, 800 of 1080 is in the upper half, hence red
    // and green.
    EXPECT_EQ(p.at(in.x + in.width / 2 + 2, in.y + 800), (std::array<int, 4>{0, 255, 0, 255}));
}

/// Bounding box (y up) of pixels that differ from the grey source.
Rect pointerBox(const Pixels& p, const IntRect& in) {
    // The bounds start inside out, so the first differing pixel sets all four. If none differs,
    // width and height come out negative, which the test without a pointer relies on when it calls
    // isEmpty().
    std::int64_t x0 = in.maxX(), y0 = in.maxY(), x1 = in.x, y1 = in.y;
    // Only the green channel is compared: the arrow's black and white are both about 128 away from
    // the grey, and the margin of 12 ignores faint blended pixels at the rim.
    for (std::int64_t y = in.y; y < in.maxY(); ++y)
        for (std::int64_t x = in.x; x < in.maxX(); ++x)
            if (std::abs(p.at(x, y)[1] - 128) > 12) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                // The upper bounds are exclusive, one past the last differing pixel, so that maxX
                // and maxY are true edges and can be compared with the calculated positions.
                x1 = std::max(x1, x + 1);
                y1 = std::max(y1, y + 1);
            }
    return {double(x0), double(y0), double(x1 - x0), double(y1 - y0)};
}

TEST(FrameComposerLayer, WorkedPointerExampleToThePixel) {
    // 2880 x 1800 at 2 pixels per point, zoom 2 on the centre, pointer on the
    // centre: the 17 x 23 point arrow is drawn 88.32 pixels high (scale 3.84
    // pixels per point) with its hot spot, the tip, at (960, 636). The arrow
    // with its 0.75-point stroke spans points 3.25...16.75 across and
    // 3.25...22.75 down from the picture's top-left corner.
    RecordingSession tracked = recording(2880, 1800);
    // One sample is enough to have the pointer drawn; without any, the layer shows none, as the
    // next test checks.
    tracked.cursor = {{0, 1440, 900}};
    const FrameComposer fc = composer(tracked);
    ASSERT_EQ(fc.inner(), (IntRect{96, 96, 1728, 1080}));
    const Image source = flat(1440, 900, {128, 128, 128, 255});
    // The scale is 0.6 canvas pixels per recording pixel, times zoom 2, times 2 pixels per point,
    // times a pointer enlargement of 1.6, which gives 3.84. A full click pulse shrinks the pointer
    // to 0.82 and half a pulse to 0.91, so the shrinking is linear in the pulse.
    struct Case {
        double pulse, scale;  // pixels per point
    } cases[] = {{0, 3.84}, {1, 3.84 * 0.82}, {0.5, 3.84 * 0.91}};
    for (const Case& c : cases) {
        const Pixels p = render(fc.layer(source, {1440, 900, 2, 1440, 900}, c.pulse), fc.canvas());
        const Rect box = pointerBox(p, fc.inner());
        // Distances are taken from the hot spot at 4 points, so the tip stays at x = 960 whatever
        // the scale. Without a pulse, left is 960 - 0.75 * 3.84 = 957.12 and right is 960 + 12.75
        // * 3.84 = 1008.96.
        const double left = 960 + (3.25 - 4) * c.scale, right = 960 + (16.75 - 4) * c.scale;
        // The signs are reversed against the line above because picture points run down and canvas
        // y runs up: top is 638.88 and bottom 636 - 18.75 * 3.84 = 564.
        const double top = 636 - (3.25 - 4) * c.scale, bottom = 636 - (22.75 - 4) * c.scale;
        EXPECT_NEAR(box.minX(), left, 1.5) << "pulse " << c.pulse;
        EXPECT_NEAR(box.maxX(), right, 1.5) << "pulse " << c.pulse;
        EXPECT_NEAR(box.maxY(), top, 1.5) << "pulse " << c.pulse;
        EXPECT_NEAR(box.minY(), bottom, 1.5) << "pulse " << c.pulse;
        // Black inside the arrow, 2 points right of the tip and 8 down.
        const auto inside = p.at(std::int64_t(960 + 2 * c.scale), std::int64_t(636 - 8 * c.scale));
        EXPECT_EQ(inside, (std::array<int, 4>{0, 0, 0, 255})) << "pulse " << c.pulse;
    }
}

TEST(FrameComposerLayer, ARecordingWithoutPointerPositionsShowsNoPointer) {
    const FrameComposer fc = composer(recording(2880, 1800));
    const Pixels p = render(fc.layer(flat(1440, 900, {128, 128, 128, 255}), {1440, 900, 2, 1440, 900}, 0), fc.canvas());
    EXPECT_TRUE(pointerBox(p, fc.inner()).isEmpty());
}

TEST(FrameComposerLayer, TheDesktopsPointerPicturesShowFromTheirTimesOnEveryPath) {
    // A still pointer in the middle of a grey 720 x 450 recording; from 1 s on the desktop
    // drew it as a red 12 x 12 square with its hot spot at the top-left corner.
    RecordingSession s = recording(720, 450, 1);
    // Both samples are at the same place, so neither pointer nor camera moves and each frame is a
    // single sharp layer at the times tested.
    s.cursor = {{0, 360, 225}, {5, 360, 225}};
    PointerPicture square;
    square.t = 1;
    square.width = square.height = 12;
    auto red = std::make_shared<std::vector<std::uint8_t>>();
    for (int i = 0; i < 12 * 12; ++i) red->insert(red->end(), {0, 0, 255, 255});
    square.bgra = red;
    s.pointerPictures = {square};
    const FrameComposer fc = composer(s);
    const int w = 720, h = 450;
    // Luma 126 in limited range is (126 - 16) * 255 / 219, about 128, so the source is mid grey;
    // chroma 128 means no colour. Each chroma plane has half the width and half the height, hence
    // w * h / 4 bytes.
    std::vector<std::uint8_t> yp(w * h, 126), up(w * h / 4, 128), vp(w * h / 4, 128);
    const Image grey = Image::fromYUV420(yp.data(), w, up.data(), w / 2, vp.data(), w / 2, w, h, YUVMatrix::bt709,
                                         YUVRange::limited, nullptr);
    // 2 points right of the hot spot and 8 down: inside the arrow, and inside the square.
    const IntRect in = fc.inner(), c = fc.canvas();
    // k converts recording pixels to canvas pixels: the card is 648 wide, so k = 0.9. With 1 pixel
    // per point and no zoom, the pointer's scale is just cursorScale times k.
    const double k = double(in.width) / w, scale = RenderSettings{}.cursorScale * k;
    const std::int64_t x = std::llround(double(in.x) + 360 * k + 2 * scale);
    const std::int64_t y = std::llround(double(in.y) + 225 * k - 8 * scale);  // y up
    // The canvas has even sides, so a quarter of the luma size is exact for both chroma planes.
    std::vector<std::uint8_t> py(std::size_t(c.width * c.height)), pu(py.size() / 4), pv(py.size() / 4);
    const YUVTarget target{{py.data(), pu.data(), pv.data()}, {c.width, c.width / 2, c.width / 2}};
    struct Case {
        double time;
        std::array<int, 4> bgra;  // what the float path shows there
        int cr;                   // and the planes' red difference
    } cases[] = {{0.5, {0, 0, 0, 255}, 128}, {1.5, {0, 0, 255, 255}, 240}};
    for (const Case& e : cases) {
        EXPECT_EQ(render(fc.frame(grey, e.time), c).at(x, y), e.bgra) << e.time << " s";
        // The same moment once more, written straight into planes. This path has to choose the
        // pointer picture by time just as frame() does.
        fc.renderYUV420(grey, e.time, target);
        // Planes are stored top row first, so y is flipped before it is halved to chroma
        // resolution. Black has a red difference of 128, and full red in limited range reaches
        // 240; the tolerance covers rounding.
        EXPECT_NEAR(pv[std::size_t((c.height - 1 - y) / 2 * (c.width / 2) + x / 2)], e.cr, 3) << e.time << " s";
    }
    // Compares addresses, not pixels: both times must return the very same object, including a
    // time before the recording starts.
    EXPECT_EQ(&fc.pointerArt(0.99), &fc.pointerArt(-1)) << "before its time the given arrow";
}

// ---- motion blur ------------------------------------------------------------------------------------------

TEST(FrameComposerMotionBlur, SampleCountsAtTheThresholds) {
    const FrameComposer exportComposer = composer(recording(2880, 1800), {}, 1920, 16);
    const FrameComposer preview = composer(recording(2880, 1800), {}, 1280, 6);
    struct Case {
        double pixels;
        int exportSamples, previewSamples;
    } cases[] = {
        {0, 1, 1}, {1.49, 1, 1}, {1.5, 2, 2}, {2.99, 2, 2}, {3, 3, 3}, {8, 6, 6}, {30, 16, 6},
        {1e300, 16, 6}, {INFINITY, 16, 6}, {NAN, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exportComposer.samplesForMotion(c.pixels), c.exportSamples) << c.pixels;
        EXPECT_EQ(preview.samplesForMotion(c.pixels), c.previewSamples) << c.pixels;
    }
}

TEST(FrameComposerMotionBlur, MotionOfPanZoomAndPointer) {
    const FrameComposer fc = composer(recording(2880, 1800));  // inner 1728 wide: 0.6 px per recording px at zoom 1
    const CameraState still{1440, 900, 1, 100, 100};
    struct Case {
        CameraState b;
        double pixels;
    } cases[] = {
        {still, 0},
        {{1450, 900, 1, 100, 100}, 6},                     // pan 10 at zoom 1
        {{1450, 900, 2, 100, 100}, 12 + std::log(2.0) * 1728},  // scale of the more zoomed state, plus zoom change
        {{1440, 900, 1, 130, 140}, 30},                    // pointer 50 at 0.6
    };
    // Pan: 10 * 0.6 = 6. With the zoom going from 1 to 2, the pan counts at the larger scale, 10 *
    // 0.6 * 2 = 12, and the zoom adds ln 2 * 1728, about 1198. The pointer moves by (30, 40), a
    // distance of 50, so 50 * 0.6 = 30.
    for (const Case& c : cases) EXPECT_NEAR(fc.motionInPixels(still, c.b), c.pixels, 1e-9);
}

/// A session whose camera flies to the top-left corner after a click at 2 s.
RecordingSession zoomingSession() {
    RecordingSession s = recording(2880, 1800);
    s.clicks.push_back({2.0, 300, 200});
    s.cursor = {{0, 1440, 900}, {2.0, 300, 200}, {2.5, 600, 400}};
    return s;
}

// Searches in steps of one frame at 60 per second and returns the first time that needs at least
// that many samples, or -1. Callers must check for -1, and atLeast must not exceed the composer's
// own sample limit, or nothing can be found.
double fastTime(const FrameComposer& fc, int atLeast) {
    for (double t = 1.6; t < 4; t += 1.0 / 60)
        if (fc.blurSamples(t) >= atLeast) return t;
    return -1;
}

TEST(FrameComposerMotionBlur, StillCameraComposesOneLayer) {
    RecordingSession s = recording(2880, 1800);
    s.cursor = {{0, 700, 500}, {5, 700, 500}};
    RenderSettings off;
    off.motionBlur = false;
    const FrameComposer on = composer(s), without = composer(s, off);
    const Image source = quadrants(720, 450);
    for (double t : {0.0, 1.0, 4.5}) {
        EXPECT_EQ(on.blurSamples(t), 1) << t;
        // The bytes must be identical, not merely close: with one sample the blur setting may not
        // change how the frame is put together.
        EXPECT_EQ(render(on.frame(source, t), on.canvas()).data, render(without.frame(source, t), on.canvas()).data);
    }
    // Motion blur off never averages, even in a fast move.
    const FrameComposer moving = composer(zoomingSession(), off);
    for (double t = 1.6; t < 3; t += 0.05) EXPECT_EQ(moving.blurSamples(t), 1);
}

TEST(FrameComposerMotionBlur, AveragingSubFramesNeitherDarkensNorBands) {
    // No pointer picture, so every pixel inside the card shows the source.
    const FrameComposer fc(zoomingSession(), {}, CursorArt{Image(), {17, 23}, {4, 4}}, 10, 1920, 16);
    const double t = fastTime(fc, 12);
    ASSERT_GT(t, 0) << "the camera never moves fast";
    // A flat source stays exactly its value wherever all sub-frames show it;
    // rounding each 1/16-weighted layer to 8 bits would lose up to 15 levels.
    for (std::uint8_t grey : {std::uint8_t(77), std::uint8_t(201)}) {
        const Pixels p = render(fc.frame(flat(1440, 900, {grey, grey, grey, 255}), t), fc.canvas());
        const IntRect in = fc.inner();
        // The grid stays 40 pixels away from the card's edges, where the backdrop could blend in.
        // One channel is enough because the source is grey.
        for (std::int64_t y = in.y + 40; y < in.maxY() - 40; y += 37)
            for (std::int64_t x = in.x + 40; x < in.x + 400; x += 23) ASSERT_EQ(p.at(x, y)[0], grey) << x << ", " << y;
    }
    // A fast frame differs from the sharp single layer at the same time.
    const Image source = quadrants(1440, 900);
    // Puts together by hand what a frame without blur is: the layer for the camera state and click
    // pulse at t, laid over the backdrop through the card's mask. The comparison below would be
    // pointless if t were a still moment, which the assertion on t rules out.
    const Image sharp = Image::blend(fc.layer(source, fc.path().state(t), fc.path().clickPulse(t)), fc.background(), fc.mask());
    EXPECT_NE(render(fc.frame(source, t), fc.canvas()).data, render(sharp, fc.canvas()).data);
}

// ---- backdrop ---------------------------------------------------------------------------------------------

std::array<int, 4> bgra(const RGB& c) {
    // Converts channels from 0...1 to bytes in the order rendered pixels have: 0.36 becomes 91.8
    // and rounds to 92.
    return {int(std::lround(c.b * 255)), int(std::lround(c.g * 255)), int(std::lround(c.r * 255)), 255};
}

// An index outside the list takes the nearest end: 9 gives preset 5 and -1 gives preset 0.
TEST(FrameComposerBackdrop, GradientPresetColoursAtTheCorners) {
    struct Case {
        std::int64_t index;
        std::size_t preset;
    } cases[] = {{0, 0}, {3, 3}, {5, 5}, {9, 5}, {-1, 0}};
    const Image source = flat(64, 40, {0, 0, 0, 255});
    for (const Case& c : cases) {
        RenderSettings settings;
        settings.background = BackgroundStyle::gradient(c.index);
        settings.backgroundBlur = 1;  // a gradient is never blurred
        const FrameComposer fc = composer(recording(2880, 1800), settings);
        const Pixels p = render(fc.frame(source, 0), fc.canvas());
        const GradientPreset& g = GradientPreset::all[c.preset];
        for (int k = 0; k < 4; ++k) {
            // The gradient runs from the top-left corner, at y = height - 1, to the bottom-right
            // at y = 0. Corners are used because the card does not cover them and its shadow
            // hardly reaches them.
            EXPECT_NEAR(p.at(0, fc.canvas().height - 1)[k], bgra(g.from)[k], 1) << "index " << c.index;
            EXPECT_NEAR(p.at(fc.canvas().width - 1, 0)[k], bgra(g.to)[k], 1) << "index " << c.index;
        }
    }
}

TEST(FrameComposerBackdrop, PictureFillsTheCanvasCentredAndBlurs) {
    // 4000 x 1000 on 1920 x 1272: scaled by 1.272, 1584 pixels cut on each side.
    // Left half blue, right half yellow; red bands at 1240...1250 and 2750...2760
    // land at the very left and right edges of the canvas.
    testing::TempDir dir;
    const int w = 4000, h = 1000;
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // After scaling and cutting, the left band ends at 1250 * 1.272 - 1584 = 6 and the
            // right one begins at 2750 * 1.272 - 1584 = 1914. Columns 2 and 1917 are thus red,
            // while 10 and 1910 already show the halves; a picture off centre by a few pixels
            // would fail.
            const bool red = (x >= 1240 && x < 1250) || (x >= 2750 && x < 2760);
            const std::array<std::uint8_t, 4> c = red ? std::array<std::uint8_t, 4>{0, 0, 255, 255}
                                                  : x < 2000 ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                                                             : std::array<std::uint8_t, 4>{0, 255, 255, 255};
            std::memcpy(&px[(std::size_t(y) * w + x) * 4], c.data(), 4);
        }
    writePNG(dir / "wide.png", px.data(), w, h, w * 4);

    RenderSettings settings;
    settings.background = BackgroundStyle::image(dir / "wide.png");
    const FrameComposer fc = composer(recording(2880, 1800), settings);
    // Fatal on purpose, as every position below is valid for this canvas size only.
    ASSERT_EQ(fc.canvas(), (IntRect{0, 0, 1920, 1272}));
    const Pixels p = render(fc.background(), fc.canvas());
    for (std::int64_t y : {std::int64_t(0), std::int64_t(1250), std::int64_t(1271)}) {
        EXPECT_EQ(p.at(2, y), (std::array<int, 4>{0, 0, 255, 255})) << y;      // left band
        EXPECT_EQ(p.at(1917, y), (std::array<int, 4>{0, 0, 255, 255})) << y;   // right band, equally cut
        EXPECT_EQ(p.at(10, y), (std::array<int, 4>{255, 0, 0, 255})) << y;
        EXPECT_EQ(p.at(1910, y), (std::array<int, 4>{0, 255, 255, 255})) << y;
        // The boundary lies at 2000 * 1.272 - 1584 = 960. The limits are loose because scaling may
        // mix the neighbouring columns and the backdrop already contains the card's shadow.
        EXPECT_GT(p.at(959, y)[0], 200) << y;  // the halves meet at the centre
        EXPECT_LT(p.at(960, y)[0], 55) << y;
    }

    // Blur softens the picture; the edges stay filled (no dark rim).
    settings.backgroundBlur = 0.5;
    const FrameComposer blurred = composer(recording(2880, 1800), settings);
    const Pixels b = render(blurred.background(), blurred.canvas());
    // Ten pixels apart across the middle, the sharp picture jumps by the full 255 in blue. Row
    // 1230 lies in the margin above the card.
    EXPECT_LT(std::abs(b.at(955, 1230)[0] - b.at(965, 1230)[0]), 60);
    EXPECT_EQ(b.at(0, 1271)[3], 255);
    // The corner shows red and blue parts of the picture, so their sum stays near 255 if the blur
    // extends the edge. Mixing in empty pixels from outside would lower the sum.
    EXPECT_GT(b.at(0, 1271)[0] + b.at(0, 1271)[2], 200);
}

TEST(FrameComposerBackdrop, AReplacedPictureIsReadAgain) {
    // Same name, same size, new colour: the composer must not keep showing the old picture.
    testing::TempDir dir;
    RenderSettings settings;
    settings.background = BackgroundStyle::image(dir / "bg.png");
    // The second round overwrites the file under the same name and builds a new composer, so
    // anything remembered by path or size alone would show the first colour again.
    for (const std::array<std::uint8_t, 4> colour : {std::array<std::uint8_t, 4>{255, 0, 0, 255},
                                                     std::array<std::uint8_t, 4>{0, 255, 0, 255}}) {
        const auto px = testing::solid(64, 64, colour);
        writePNG(dir / "bg.png", px.data(), 64, 64, 256);
        const FrameComposer fc = composer(recording(1280, 800), settings);
        EXPECT_EQ(render(fc.background(), fc.canvas()).at(3, 3), (std::array<int, 4>{colour[0], colour[1], colour[2], 255}));
    }
}

TEST(FrameComposerBackdrop, AnEarlierComposersBackdropIsTakenOnlyWhereItIsTheSame) {
    testing::TempDir dir;
    const auto writeBackdrop = [&](std::array<std::uint8_t, 4> colour) {
        const auto px = testing::solid(64, 64, colour);
        writePNG(dir / "bg.png", px.data(), 64, 64, 256);
    };
    writeBackdrop({255, 0, 0, 255});
    RenderSettings look;
    look.background = BackgroundStyle::image(dir / "bg.png");
    const RecordingSession session = recording(1280, 800);
    // Output width and blur samples are the same as for the composers below, so only the change
    // made by each case can decide whether the backdrop is taken.
    const FrameComposer earlier = composer(session, look, 640, 4);
    const Image source = quadrants(1280, 800);
    struct Case {
        const char* name;
        std::function<void(RenderSettings&, RecordingSession&)> change;
        bool taken;
    };
    // The case that replaces the picture has to stay last: it changes the file on disk, and every
    // case after it would no longer match what the earlier composer read.
    const Case cases[] = {
        {"the same look, another camera", [](RenderSettings& s, RecordingSession& r) {
             s.zoomLevel = 3.0;
             r.clicks = {{1.0, 300, 200}};
         }, true},
        {"more padding", [](RenderSettings& s, RecordingSession&) { s.padding = 0.2; }, false},
        {"a blurred picture", [](RenderSettings& s, RecordingSession&) { s.backgroundBlur = 0.5; }, false},
        {"a gradient", [](RenderSettings& s, RecordingSession&) { s.background = BackgroundStyle::gradient(2); }, false},
        {"the picture replaced", [&](RenderSettings&, RecordingSession&) { writeBackdrop({0, 255, 0, 255}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderSettings settings = look;
        RecordingSession changed = session;
        // Runs before both composers are made, so they read the same settings and the same file.
        c.change(settings, changed);
        const FrameComposer fresh(changed, settings, CursorArt::fallback(), 10, 640, 4);
        const FrameComposer reusing(changed, settings, CursorArt::fallback(), 10, 640, 4, {}, &earlier);
        // Compares the identity of the image nodes: equal pixels are not enough, the reusing
        // composer must really share the earlier one's backdrop.
        EXPECT_EQ(reusing.background().node() == earlier.background().node(), c.taken);
        // Whatever was taken, the frames are those of a composer made without it.
        for (double t : {0.0, 1.2}) {
            // The time 1.2 s is shortly after the click that the first case adds, so a changed
            // camera is also seen over a backdrop that was taken over.
            EXPECT_EQ(render(reusing.frame(source, t), reusing.canvas()).data,
                      render(fresh.frame(source, t), fresh.canvas()).data) << t;
        }
    }
}

TEST(FrameComposerBackdrop, UnusablePicturesFallBackToTheFirstPreset) {
    testing::TempDir dir;
    { std::ofstream(dir / "broken.png") << "no picture"; }
    const Image source = flat(64, 40, {0, 0, 0, 255});
    RenderSettings gradient;
    // Default settings give the first gradient preset, so this composer supplies the expected
    // picture for both unusable files.
    const FrameComposer reference = composer(recording(1280, 800), gradient);
    const Pixels expected = render(reference.frame(source, 0), reference.canvas());
    for (const char* name : {"missing.png", "broken.png"}) {
        RenderSettings settings;
        settings.background = BackgroundStyle::image(dir / name);
        // With blur switched on, the result must still equal the unblurred gradient exactly, so
        // the fallback also has to ignore the blur setting.
        settings.backgroundBlur = 0.4;
        const FrameComposer fc = composer(recording(1280, 800), settings);
        EXPECT_EQ(render(fc.frame(source, 0), fc.canvas()).data, expected.data) << name;
    }
}

// ---- frames ---------------------------------------------------------------------------------------------------

TEST(FrameComposerFrame, ExtentIsAlwaysTheCanvas) {
    const FrameComposer fc = composer(zoomingSession());
    // Covers a source that does not start at the origin and an empty one, as well as times before
    // the start and far past the 10-second duration. None of these may shrink or widen the frame.
    for (const Image& source : {quadrants(1440, 900), quadrants(400, 250).translated(50, 30), Image()})
        for (double t : {-1.0, 0.0, 2.2, 3.0, 100.0}) EXPECT_EQ(fc.frame(source, t).extent(), fc.canvas().toRect());
}

TEST(FrameComposerFrame, ShadowFallsBelowTheCard) {
    const FrameComposer fc = composer(recording(2880, 1800));
    // The first preset drawn by hand without a shadow, corner to corner over the 1920 x 1272
    // canvas, as the reference for measuring how much darker the backdrop is.
    const Pixels plain = render(Image::linearGradient({0, 1272}, {0.36, 0.28, 0.85, 1}, {1920, 0}, {0.93, 0.45, 0.62, 1}), fc.canvas());
    const Pixels p = render(fc.background(), fc.canvas());
    const auto darkening = [&](std::int64_t x, std::int64_t y) { return plain.at(x, y)[1] - p.at(x, y)[1]; };
    EXPECT_GT(darkening(960, 80), 10);          // just below the card
    // The card spans y = 96 to 1176, so both points are about 15 pixels outside it, one below and
    // one above; the difference comes from the shadow's downward offset.
    EXPECT_GT(darkening(960, 80), darkening(960, 1190));  // more below than above
    EXPECT_LE(std::abs(darkening(5, 1266)), 1);  // nothing far away
}

TEST(FrameComposerFrame, SeveralThreadsComposingAtOnceGetIdenticalPixels) {
    const FrameComposer fc = composer(zoomingSession(), {}, 1280, 6);
    const Image source = quadrants(1440, 900);
    const double t = fastTime(fc, 4);
    ASSERT_GT(t, 0);
    const Pixels reference = render(fc.frame(source, t), fc.canvas(), {1, 1});
    // Sized before the threads start and not resized later, so the pointer each thread holds to
    // its own element stays valid.
    std::vector<Pixels> results(4);
    {
        // The jthreads join when this vector is destroyed at the end of the block. The comparison
        // has to stay behind that brace, or it would read results still being written.
        std::vector<std::jthread> threads;
        for (Pixels& r : results)
            threads.emplace_back([&fc, &source, t, out = &r] {
                for (int i = 0; i < 3; ++i) *out = render(fc.frame(source, t), fc.canvas());
            });
    }
    for (const Pixels& r : results) EXPECT_EQ(r.data, reference.data);
}

TEST(FrameComposerFrame, YUVSourceAndOutputMatchTheBGRAPath) {
    // A decoded frame handed over as planes composes like the same picture in BGRA.
    const int w = 720, h = 450;
    std::vector<std::uint8_t> yp(w * h), up(w * h / 4), vp(w * h / 4);
    // A horizontal ramp over the limited range, from 16 at the left to 16 + 218 = 234 at the
    // right.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) yp[y * w + x] = std::uint8_t(16 + (x * 219) / w);
    std::fill(up.begin(), up.end(), 128);
    std::fill(vp.begin(), vp.end(), 128);
    std::vector<std::uint8_t> grey(w * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Expands limited-range luma to full range as the decoder of the planes should: in
            // column 360 luma is 125, and 109 * 255 / 219 rounds to 127.
            const std::uint8_t v = std::uint8_t(std::lround((yp[y * w + x] - 16) * 255.0 / 219));
            std::memcpy(&grey[(y * w + x) * 4], std::array<std::uint8_t, 4>{v, v, v, 255}.data(), 4);
        }
    const Image yuv = Image::fromYUV420(yp.data(), w, up.data(), w / 2, vp.data(), w / 2, w, h, YUVMatrix::bt709,
                                        YUVRange::limited, nullptr);
    const Image bgra = Image::fromBGRA(grey.data(), w, h, w * 4);
    const FrameComposer fc = composer(recording(2880, 1800));
    const Pixels a = render(fc.frame(yuv, 0), fc.canvas()), b = render(fc.frame(bgra, 0), fc.canvas());
    int worst = 0;
    for (std::size_t i = 0; i < a.data.size(); ++i) worst = std::max(worst, std::abs(a.data[i] - b.data[i]));
    // One level of difference is allowed because the BGRA source was already rounded to 8 bits
    // here, before composing.
    EXPECT_LE(worst, 1);

    // And the YUV render of the frame has the luma of its BGRA render.
    const IntRect c = fc.canvas();
    std::vector<std::uint8_t> y(c.width * c.height), u(c.width * c.height / 4), v(c.width * c.height / 4);
    renderYUV420(fc.frame(bgra, 0), c, y.data(), c.width, u.data(), c.width / 2, v.data(), c.width / 2);
    for (std::int64_t row : {std::int64_t(5), std::int64_t(600), c.height - 1})
        for (std::int64_t x : {std::int64_t(3), std::int64_t(500), c.width - 2}) {
            // Plane rows count from the top and rendered pixels from the bottom, so the row is
            // flipped.
            const auto px = b.at(x, c.height - 1 - row);
            // The BT.709 luma weights in limited range; px[2] is red. White gives 16 + 219 = 235
            // and black 16.
            const double luma = 16 + 219 * (0.2126 * px[2] + 0.7152 * px[1] + 0.0722 * px[0]) / 255;
            EXPECT_NEAR(y[std::size_t(row * c.width + x)], luma, 1.0) << x << ", " << row;
        }
}

}  // namespace
}  // namespace reelwright

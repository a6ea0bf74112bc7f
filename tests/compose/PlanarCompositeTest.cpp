/*
 * Tests the planar (YUV 4:2:0) compositing path on two levels. First the integer row loops are run
 * on random rows in each form the machine supports, and the results must be identical; a small
 * hand-computed row checks the sampling positions. Then whole frames are composed from a synthetic
 * capture and a scripted pointer session, once through `renderYUV420` on the composer and once by
 * rendering the composer's `frame` image, and the two sets of planes are compared. Supported
 * sources must come out close but not identical, while sources that take the float pipeline must
 * match it byte for byte.
 */
#include "compose/PlanarComposite.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "compose/FrameComposer.h"
#include "compose/ImageRender.h"

namespace reelwright {
namespace {

// ---- the integer loops: vector and portable forms agree -----------------------------------------------

/// `f()` with each form of the loops this machine runs, best first.
template <class F>
auto inEachForm(F&& f) {
    // The chosen form is state shared by the whole process, so it is saved here and put back after
    // the loop; otherwise later tests would run with whichever form came last.
    const PlaneKernels::Form was = PlaneKernels::form();
    std::vector<decltype(f())> results;
    // Counts down from the best form to 0, which relies on the enum's values being contiguous and
    // ordered by capability. `results[0]` is therefore the best form and the last entry is form 0.
    for (int i = int(PlaneKernels::bestForm()); i >= 0; --i) {
        PlaneKernels::setForm(PlaneKernels::Form(i));
        results.push_back(f());
    }
    PlaneKernels::setForm(was);
    return results;
}

TEST(PlaneKernels, EveryFormGivesTheSameSamples) {
    std::mt19937 rng(7);
    struct Case {
        int sourceWidth, count;
        double origin, step;
    };
    // Up- and downscaling, tails shorter than a vector, reads running off both edges.
    const Case cases[] = {{1920, 1728, -0.3, 0.55}, {960, 1728, 10.2, 0.5}, {2880, 1728, 0.1, 1.66},
                          {37, 41, -3.0, 0.9},      {4, 23, -1.0, 0.3},     {1000, 500, 3.7, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceWidth << " -> " << c.count);
        std::vector<std::uint8_t> a(std::size_t(c.sourceWidth)), b(a.size());
        for (auto& v : a) v = std::uint8_t(rng());
        for (auto& v : b) v = std::uint8_t(rng());
        std::vector<std::int16_t> color(std::size_t(c.count)), keep(color.size());
        // Row samples carry 16 units per 8-bit level, so full scale is 255 * 16 = 4080. `color` is
        // limited to the share that `keep` leaves free, so colour plus kept row cannot pass full
        // scale: `keep` 32767 gives colour 0, 0 gives 4080, and 16384 gives 2039.
        for (std::size_t i = 0; i < color.size(); ++i) {
            keep[i] = std::int16_t(rng() % 32768);
            color[i] = std::int16_t((32767 - keep[i]) * 4080 / 32767);
        }
        // The taps are computed once and shared by both rows and all forms, so a mismatch can only
        // come from the loops. For the case with origin -1 and step 0.3, the 23 positions run from
        // -1 to 5.6 over texels 0 to 3, passing both edges.
        const PlaneKernels::ColumnTaps taps = PlaneKernels::columnTaps({c.origin, c.step}, c.count, c.sourceWidth);
        for (int samples : {1, 3, 16}) {
            const auto results = inEachForm([&] {
                std::vector<std::int16_t> ha(std::size_t(c.count)), hb(ha.size()), mixed(ha.size());
                PlaneKernels::horizontal(a.data(), taps, ha.data());
                PlaneKernels::horizontal(b.data(), taps, hb.data());
                PlaneKernels::vertical(ha.data(), hb.data(), 12345, c.count, mixed.data());
                PlaneKernels::over(mixed.data(), color.data(), keep.data(), c.count);
                // The sums start at zero and have 16 bits: 16 samples of 4080 make 65280, which
                // still fits, while a 17th could overflow. That makes 16 the largest count this
                // test can use at full scale.
                std::vector<std::uint16_t> sum(mixed.size());
                for (int s = 0; s < samples; ++s) PlaneKernels::add(mixed.data(), sum.data(), c.count);
                std::vector<std::uint8_t> out(mixed.size()), mean(mixed.size());
                PlaneKernels::store(mixed.data(), c.count, out.data());
                PlaneKernels::storeMean(sum.data(), samples, c.count, mean.data());
                // The mean of identical rows is the row itself.
                for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(mean[i], out[i], 1) << i;
                // The intermediate rows are returned along with the bytes, so a difference that
                // rounding to 8 bits would hide still fails the comparison.
                return std::tuple{ha, mixed, out, mean};
            });
            // Starts at 1 because `results[0]` is the reference; on a machine with a single form
            // only the mean check inside the lambda has any effect.
            for (std::size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << samples << " samples";
        }
    }
}

TEST(PlaneKernels, TapsClampToTheEdgesAndMixBilinearly) {
    // Output i at source coordinate -1 + 0.75 i over 4 texels: -1, -0.25, 0.5, 1.25, 2, 2.75, 3.5.
    const PlaneKernels::ColumnTaps taps = PlaneKernels::columnTaps({-1, 0.75}, 7, 4);
    const std::uint8_t row[4] = {0, 100, 200, 40};
    std::vector<std::int16_t> out(7);
    PlaneKernels::horizontal(row, taps, out.data());
    // Positions -1 and -0.25 clamp to the first texel and 3.5 to the last. Between texels the two
    // neighbours are mixed: 1.25 gives 100 + 0.25 * 100 = 125, and 2.75 gives 200 - 0.75 * 160 =
    // 80.
    const double expected[] = {0, 0, 50, 125, 200, 80, 40};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(out[std::size_t(i)] / 16.0, expected[i], 0.5) << i;
}

// ---- whole frames: the planar path gives the float pipeline's picture --------------------------------------

struct Planes {
    int width, height;
    // Rows are packed without padding, and chroma sizes round up, so a width of 1001 has 501
    // chroma columns. `u` has to stay declared before `v`, because the constructor sizes `v` from
    // `u`.
    std::vector<std::uint8_t> y, u, v;
    Planes(int w, int h)
        : width(w), height(h), y(std::size_t(w) * std::size_t(h)), u(std::size_t((w + 1) / 2) * std::size_t((h + 1) / 2)),
          v(u.size()) {}
    // The target points into this object's vectors, so it is valid only while the object lives and
    // the vectors are not resized.
    YUVTarget target() { return {{y.data(), u.data(), v.data()}, {width, (width + 1) / 2, (width + 1) / 2}}; }
};

/// A desktop-like capture, made as a recorder makes it from RGB pixels (BT.709,
/// limited range, chroma the mean of each 2 x 2 block): text-like detail,
/// coloured areas with hard edges, smooth gradients.
Planes capture(int w, int h) {
    // A fixed seed gives the same picture on every run, so the error limits in the tests apply to
    // a repeatable input.
    std::mt19937 rng(1);
    std::vector<std::array<double, 3>> rgb(std::size_t(w) * std::size_t(h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Diagonal strokes in bands 14 rows high, separated by 10 empty rows, with about a
            // third of the stroke pixels dropped at random. Text is applied after the box below,
            // so it also crosses the box's flat colour.
            const bool text = (r / 3 + c / 2) % 7 < 2 && (rng() % 3 != 0) && r % 24 < 14;
            const bool box = c > w / 3 && c < w / 2 && r > h / 4 && r < h / 2;
            std::array<double, 3> px{0.3 + 0.6 * c / w, 0.5 + 0.4 * r / h, 0.9 - 0.5 * c / w};
            if (box) px = {0.9, 0.2, 0.1};
            if (text) px = {0.1, 0.1, 0.15};
            rgb[std::size_t(r) * std::size_t(w) + std::size_t(c)] = px;
        }
    constexpr double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const auto luma = [&](const std::array<double, 3>& p) { return kr * p[0] + kg * p[1] + kb * p[2]; };
    Planes p(w, h);
    // Limited range puts luma 0 to 1 at 16 to 235. The text colour has luma of about 0.104, so it
    // is stored as 39.
    for (std::size_t i = 0; i < rgb.size(); ++i) p.y[i] = std::uint8_t(std::lround(16 + 219 * luma(rgb[i])));
    const int cw = (w + 1) / 2;
    for (int r = 0; r < (h + 1) / 2; ++r)
        for (int c = 0; c < cw; ++c) {
            double u = 0, v = 0;
            for (int k = 0; k < 4; ++k) {
                // `k / 2` picks the row and `k % 2` the column of the 2 x 2 block. At an odd edge
                // the last pixel is repeated: with width 1001, chroma column 500 would read
                // columns 1000 and 1001, and the latter becomes 1000.
                const auto& px = rgb[std::size_t(std::min(2 * r + k / 2, h - 1)) * std::size_t(w) +
                                     std::size_t(std::min(2 * c + k % 2, w - 1))];
                // Dividing by 2 * (1 - kb) scales the blue difference to -0.5 to 0.5, so pure blue
                // reaches 128 + 112 = 240; the further division by 4 takes the mean of the block.
                u += (px[2] - luma(px)) / (2 * (1 - kb)) / 4;
                v += (px[0] - luma(px)) / (2 * (1 - kr)) / 4;
            }
            p.u[std::size_t(r) * std::size_t(cw) + std::size_t(c)] = std::uint8_t(std::lround(128 + 224 * u));
            p.v[std::size_t(r) * std::size_t(cw) + std::size_t(c)] = std::uint8_t(std::lround(128 + 224 * v));
        }
    return p;
}

// `matrix` only changes how the samples are labelled: `capture` encodes with BT.709 whatever is
// passed here. Tests that pass another matrix compare two renderings of the same image, so the
// colours need not be true.
Image imageOf(const Planes& p, YUVMatrix matrix = YUVMatrix::bt709) {
    return Image::fromYUV420(p.y.data(), p.width, p.u.data(), (p.width + 1) / 2, p.v.data(), (p.width + 1) / 2,
                             p.width, p.height, matrix, YUVRange::limited, nullptr);
}

/// A click, then a fast pointer sweep the camera follows (motion blur), then rest.
RecordingSession sweep(int w, int h) {
    RecordingSession s;
    s.videoURL = "/nonexistent/raw.mov";
    s.width = w;
    s.height = h;
    s.pixelsPerPoint = 2;
    for (double t = 0; t <= 4; t += 1.0 / 120) {
        // `u` stays 0 until 1.0 s and is 1 from 1.5 s on. At 1.25 s it is 0.5, which puts the
        // pointer at the centre of the picture in mid-sweep, the moment the fast pan cases render.
        const double u = std::clamp((t - 1.0) / 0.5, 0.0, 1.0);
        s.cursor.push_back({t, w * (0.25 + 0.5 * u), h * (0.3 + 0.4 * u)});
    }
    // The click falls where the pointer rests before the sweep, so frames at 0.05 and 0.1 s
    // precede it and those at 0.6 s follow it.
    s.clicks.push_back({0.3, w * 0.25, h * 0.3});
    return s;
}

struct Difference {
    double meanLuma, meanChroma;
    int maxLuma, maxChroma;
};

// Both arguments must have the same, non-empty size, since the loops index `b` by the size of `a`
// and the means divide by it. Each chroma position counts its worse plane: U off by 3 and V off by
// 5 adds 5.
Difference compare(const Planes& a, const Planes& b) {
    Difference d{0, 0, 0, 0};
    for (std::size_t i = 0; i < a.y.size(); ++i) {
        const int e = std::abs(int(a.y[i]) - int(b.y[i]));
        d.meanLuma += e;
        d.maxLuma = std::max(d.maxLuma, e);
    }
    for (std::size_t i = 0; i < a.u.size(); ++i) {
        const int e = std::max(std::abs(int(a.u[i]) - int(b.u[i])), std::abs(int(a.v[i]) - int(b.v[i])));
        d.meanChroma += e;
        d.maxChroma = std::max(d.maxChroma, e);
    }
    d.meanLuma /= double(a.y.size());
    d.meanChroma /= double(a.u.size());
    return d;
}

TEST(PlanarFrames, MatchTheFloatPipeline) {
    struct Case {
        const char* name;
        int width, height;
        std::int64_t outputWidth;
        double padding, time;
        bool motionBlur;
    };
    // Output width over source width sets the shrink at zoom 1: 1280 / 2880 is about 0.44, below a
    // half, and 800 / 3840 about 0.21, below a quarter, hence one and two mip levels.
    const Case cases[] = {
        {"still, zoom 1, upscaled", 1440, 900, 1920, 0.05, 0.1, true},
        {"zooming in", 1920, 1080, 1920, 0.05, 0.6, true},
        {"fast pan, blurred", 1920, 1080, 1920, 0.05, 1.25, true},
        {"fast pan, blur off", 1920, 1080, 1920, 0.05, 1.25, false},
        {"downscaled, odd inner edges", 2880, 1800, 1280, 0.033, 1.3, true},
        {"odd sizes", 1001, 623, 900, 0.071, 1.2, true},
        // Shrunk below half size: the planes' mip levels stand for the float pipeline's.
        {"zoom 1, one mip level", 2880, 1800, 1280, 0.05, 0.05, true},
        {"zoom 1, two mip levels", 3840, 2160, 800, 0.05, 0.05, true},
        {"odd sizes, a mip level", 2001, 1203, 800, 0.05, 0.05, true},
        {"zooming in across a level", 2880, 1800, 1280, 0.05, 0.6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Planes source = capture(c.width, c.height);
        RenderSettings settings;
        settings.padding = c.padding;
        settings.motionBlur = c.motionBlur;
        const FrameComposer composer(sweep(c.width, c.height), settings, CursorArt::fallback(), 4.0, c.outputWidth, 16);
        const IntRect canvas = composer.canvas();
        Planes planar(int(canvas.width), int(canvas.height)), reference(int(canvas.width), int(canvas.height));
        composer.renderYUV420(imageOf(source), c.time, planar.target());
        // The chroma strides here are `width / 2`, while `Planes` rounds up, so the two agree only
        // for an even canvas width.
        renderYUV420(composer.frame(imageOf(source), c.time), canvas, reference.y.data(), reference.width,
                     reference.u.data(), reference.width / 2, reference.v.data(), reference.width / 2);
        // The integer path ran: falling back would give the float pipeline's planes exactly.
        EXPECT_FALSE(planar.y == reference.y && planar.u == reference.u && planar.v == reference.v);
        const Difference d = compare(planar, reference);
        // Luma differs by rounding alone; chroma also by where it is filtered (at half
        // size here, at full size there), which shows only along sharp colour edges.
        EXPECT_LT(d.meanLuma, 0.15);
        EXPECT_LE(d.maxLuma, 10);
        EXPECT_LT(d.meanChroma, 1.0);
        EXPECT_LE(d.maxChroma, 32);
        // On one thread (as exports compose, leaving cores to the encoder) the bands are the same.
        Planes alone(int(canvas.width), int(canvas.height));
        composer.renderYUV420(imageOf(source), c.time, alone.target(), 1);
        EXPECT_TRUE(alone.y == planar.y && alone.u == planar.u && alone.v == planar.v);
    }
}

TEST(PlanarFrames, OtherSourcesTakeTheFloatPipeline) {
    // Sources the integer path does not read give exactly the float pipeline's planes.
    struct Case {
        const char* name;
        int width, height;
        YUVMatrix matrix;
        std::int64_t recordingHeight;
    };
    // Each case departs from a supported source in one way. The first keeps the recording's 1280 x
    // 720 shape and changes the matrix; the second keeps BT.709 but pairs a 1280 x 720 picture
    // with a 1280 x 800 recording.
    const Case cases[] = {
        {"BT.601", 1280, 720, YUVMatrix::bt601, 720},
        {"shape unlike the recording's", 1280, 720, YUVMatrix::bt709, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Planes source = capture(c.width, c.height);
        RecordingSession session = sweep(c.width, int(c.recordingHeight));
        const FrameComposer composer(session, RenderSettings{}, CursorArt::fallback(), 4.0, 1000, 16);
        const IntRect canvas = composer.canvas();
        Planes planar(int(canvas.width), int(canvas.height)), reference(int(canvas.width), int(canvas.height));
        composer.renderYUV420(imageOf(source, c.matrix), 0.05, planar.target());
        renderYUV420(composer.frame(imageOf(source, c.matrix), 0.05), canvas, reference.y.data(), reference.width,
                     reference.u.data(), reference.width / 2, reference.v.data(), reference.width / 2);
        // Exact equality is what shows the float pipeline was taken, the reverse of the check in
        // the test above, where identical planes count as a failure.
        EXPECT_TRUE(planar.y == reference.y && planar.u == reference.u && planar.v == reference.v);
    }
}

}  // namespace
}  // namespace reelwright

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "preview/PreviewConversion.h"

namespace reelwright {
namespace {

/// The conversion in doubles: chroma interpolated between block centres (3/4 the nearer
/// sample, 1/4 the next, edges repeated), then BT.709 limited range to full-range RGB.
std::array<double, 3> referenceRGB(const YUVPlanes& p, int x, int y) {
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    auto chroma = [&](int plane) {
        auto at = [&](int cx, int cy) {
            cx = std::clamp(cx, 0, cw - 1);
            cy = std::clamp(cy, 0, ch - 1);
            return double(p.data[plane][std::ptrdiff_t(cy) * p.stride[plane] + cx]);
        };
        const int cx = x / 2, cy = y / 2;
        const int nx = x % 2 ? cx + 1 : cx - 1, ny = y % 2 ? cy + 1 : cy - 1;
        const double near = 0.75 * at(cx, cy) + 0.25 * at(nx, cy);
        const double far = 0.75 * at(cx, ny) + 0.25 * at(nx, ny);
        return 0.75 * near + 0.25 * far;
    };
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const double luma = (p.data[0][std::ptrdiff_t(y) * p.stride[0] + x] - 16) * 255.0 / 219.0;
    const double cb = (chroma(1) - 128) * 255.0 / 224.0, cr = (chroma(2) - 128) * 255.0 / 224.0;
    const double r = luma + 2 * (1 - kr) * cr;
    const double b = luma + 2 * (1 - kb) * cb;
    const double g = luma - (2 * kb * (1 - kb) * cb + 2 * kr * (1 - kr) * cr) / kg;
    auto clamp = [](double v) { return std::clamp(v, 0.0, 255.0); };
    return {clamp(r), clamp(g), clamp(b)};
}

// Odd sizes (a last chroma column and row that cover one luma sample), and heights that span
// several of the conversion's row bands: every pixel within one code value of the reference.
TEST(PreviewConversion, MatchesTheReferenceWithinOneCodeValue) {
    std::mt19937 random(3);
    for (const auto& [w, h] : {std::pair{7, 5}, std::pair{2, 2}, std::pair{1, 1}, std::pair{70, 67}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Strides wider than a row, as decoders give them.
        std::vector<std::uint8_t> planes[3] = {std::vector<std::uint8_t>(std::size_t(w + 5) * h),
                                               std::vector<std::uint8_t>(std::size_t(cw + 3) * ch),
                                               std::vector<std::uint8_t>(std::size_t(cw + 3) * ch)};
        for (auto& plane : planes)
            for (auto& v : plane) v = std::uint8_t(random() % 256);
        YUVPlanes p;
        p.width = w;
        p.height = h;
        p.stride[0] = w + 5;
        p.stride[1] = p.stride[2] = cw + 3;
        for (int i = 0; i < 3; ++i) p.data[i] = planes[i].data();

        std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4);
        yuv420ToBGRA(p, bgra.data(), std::ptrdiff_t(w) * 4);
        int worst = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const auto rgb = referenceRGB(p, x, y);
                const std::uint8_t* px = &bgra[(std::size_t(y) * w + x) * 4];
                ASSERT_EQ(px[3], 255);
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, int(std::lround(std::fabs(px[2 - c] - rgb[std::size_t(c)]) + 0.49)));
            }
        }
        EXPECT_LE(worst, 1);
    }
}

}  // namespace
}  // namespace reelwright

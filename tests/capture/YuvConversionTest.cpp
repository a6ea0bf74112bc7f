/*
 * Checks the BGRX to planar 4:2:0 conversion against BT.709 limited-range values. Both tests build
 * a packed pixel buffer, pass it through convert(), which returns tightly packed Y, U and V
 * planes, and compare the samples. Solid colours are held to exact integers, while noise is held
 * to the floating-point formulas in exactY, exactU and exactV.
 */
#include "capture/YuvConversion.h"

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

using namespace reelwright;

namespace {

struct Planes {
    int width, height;
    std::vector<std::uint8_t> y, u, v;
    // Width and height must be even, or w * h / 4 no longer matches (w / 2) * (h / 2). v takes its
    // size from u, which relies on u being declared first.
    Planes(int w, int h) : width(w), height(h), y(std::size_t(w) * h), u(std::size_t(w) * h / 4), v(u.size()) {}
};

Planes convert(const std::vector<std::uint8_t>& bgrx, int w, int h) {
    Planes p(w, h);
    YuvConversion::fromBgrx(bgrx.data(), std::ptrdiff_t(w) * 4, w, h, p.y.data(), w, p.u.data(),
                            w / 2, p.v.data(), w / 2);
    return p;
}

double exactY(double r, double g, double b) { return 16 + 219.0 / 255 * (0.2126 * r + 0.7152 * g + 0.0722 * b); }
// 1.8556 is 2 * (1 - 0.0722), so pure blue lands on 128 + 112 = 240, the top of the chroma range.
double exactU(double r, double g, double b) {
    return 128 + 224.0 / 255 * (b - (0.2126 * r + 0.7152 * g + 0.0722 * b)) / 1.8556;
}
double exactV(double r, double g, double b) {
    return 128 + 224.0 / 255 * (r - (0.2126 * r + 0.7152 * g + 0.0722 * b)) / 1.5748;
}

}  // namespace

TEST(YuvConversion, solidColoursGiveTheirBt709LimitedValues) {
    struct Case {
        std::uint32_t rgb;
        int y, u, v;
    };
    // Pure red, for example: Y = 16 + 219 * 0.2126 = 62.56, rounded to 63.
    const Case cases[] = {
        {0xffffff, 235, 128, 128}, {0x000000, 16, 128, 128}, {0xff0000, 63, 102, 240},
        {0x00ff00, 173, 42, 26},   {0x0000ff, 32, 240, 118}, {0x808080, 126, 128, 128},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bgrx;
        for (int i = 0; i < 4 * 2; ++i) {
            // Lowest byte first gives blue, green, red in memory.
            bgrx.push_back(std::uint8_t(c.rgb));
            bgrx.push_back(std::uint8_t(c.rgb >> 8));
            bgrx.push_back(std::uint8_t(c.rgb >> 16));
            bgrx.push_back(0xee);  // the unused byte must not matter
        }
        const Planes p = convert(bgrx, 4, 2);
        for (std::uint8_t y : p.y) EXPECT_EQ(y, c.y) << std::hex << c.rgb;
        for (std::uint8_t u : p.u) EXPECT_EQ(u, c.u) << std::hex << c.rgb;
        for (std::uint8_t v : p.v) EXPECT_EQ(v, c.v) << std::hex << c.rgb;
    }
}

// Noise through the whole frame, at an odd-looking width: every luma sample within
// one step of the formula, every chroma sample from its own 2 × 2 block.
TEST(YuvConversion, noiseStaysWithinRoundingOfTheFormula) {
    const int w = 38, h = 6;
    std::mt19937 random(3);
    std::vector<std::uint8_t> bgrx(std::size_t(w) * h * 4);
    for (auto& byte : bgrx) byte = std::uint8_t(random());
    const Planes p = convert(bgrx, w, h);
    // c is the byte offset in a pixel: 0 blue, 1 green, 2 red.
    auto at = [&](int x, int y, int c) { return double(bgrx[(std::size_t(y) * w + x) * 4 + c]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_LE(std::abs(p.y[y * w + x] - exactY(at(x, y, 2), at(x, y, 1), at(x, y, 0))), 0.51)
                << x << "," << y;
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            double rgb[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    for (int c = 0; c < 3; ++c) rgb[c] += at(2 * x + dx, 2 * y + dy, 2 - c) / 4;
            // The expected chroma comes from the block's averaged RGB; 0.51 allows rounding to
            // nearest plus slight arithmetic error.
            ASSERT_LE(std::abs(p.u[y * w / 2 + x] - exactU(rgb[0], rgb[1], rgb[2])), 0.51) << x << "," << y;
            ASSERT_LE(std::abs(p.v[y * w / 2 + x] - exactV(rgb[0], rgb[1], rgb[2])), 0.51) << x << "," << y;
        }
    }
}

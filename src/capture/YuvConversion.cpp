/*
 * Turns each pair of BGRX rows into two luma rows and one row each of U and V, in integer
 * arithmetic. Nothing is clamped, because the coefficients keep every result in range. An odd
 * height would make the last pass read and write one row too far.
 */
#include "capture/YuvConversion.h"

namespace reelwright::YuvConversion {

namespace {

// BT.709 with limited range, in 1/65536: Y = 16 + 219/255 (0.2126 R + 0.7152 G + 0.0722 B),
// Cb = 128 + 224/255 (B - Y') / 1.8556, Cr = 128 + 224/255 (R - Y') / 1.5748.
constexpr int yr = 11966, yg = 40254, yb = 4064;
// The U weights sum to -1 and the V weights to 0, so greys land on 128: for white, U is ((-1020 +
// 131072) >> 18) + 128.
constexpr int ur = -6596, ug = -22189, ub = 28784;
constexpr int vr = 28784, vg = -26145, vb = -2639;

void lumaRow(const std::uint8_t* __restrict s, std::uint8_t* __restrict y, int width) {
    for (int i = 0; i < width; ++i) {
        const int b = s[4 * i], g = s[4 * i + 1], r = s[4 * i + 2];
        // White gives (56284 * 255 + 32768) >> 16 = 219, plus 16 is 235; black gives 16.
        y[i] = std::uint8_t(((yr * r + yg * g + yb * b + 32768) >> 16) + 16);
    }
}

}  // namespace

void fromBgrx(const std::uint8_t* source, std::ptrdiff_t sourceStride, int width, int height,
              std::uint8_t* y, std::ptrdiff_t yStride, std::uint8_t* u, std::ptrdiff_t uStride,
              std::uint8_t* v, std::ptrdiff_t vStride) {
    for (int row = 0; row < height; row += 2) {
        const std::uint8_t* __restrict a = source + row * sourceStride;
        const std::uint8_t* __restrict b = a + sourceStride;
        lumaRow(a, y + row * yStride, width);
        lumaRow(b, y + (row + 1) * yStride, width);
        std::uint8_t* __restrict uRow = u + (row / 2) * uStride;
        std::uint8_t* __restrict vRow = v + (row / 2) * vStride;
        for (int i = 0; i < width / 2; ++i) {
            // Sums of the 2 × 2 block: the division by 4 joins the final shift.
            const int sb = a[8 * i] + a[8 * i + 4] + b[8 * i] + b[8 * i + 4];
            const int sg = a[8 * i + 1] + a[8 * i + 5] + b[8 * i + 1] + b[8 * i + 5];
            const int sr = a[8 * i + 2] + a[8 * i + 6] + b[8 * i + 2] + b[8 * i + 6];
            // The sum can be negative; the shift rounds down, so half is added first. Pure blue
            // gives 112 + 128 = 240.
            uRow[i] = std::uint8_t(((ur * sr + ug * sg + ub * sb + (1 << 17)) >> 18) + 128);
            vRow[i] = std::uint8_t(((vr * sr + vg * sg + vb * sb + (1 << 17)) >> 18) + 128);
        }
    }
}

}  // namespace reelwright::YuvConversion

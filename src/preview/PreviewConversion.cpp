#include "preview/PreviewConversion.h"

#include <algorithm>
#include <vector>

#include "compose/BandPool.h"
#include "compose/SimdForm.h"

namespace reelwright {

namespace {

// BT.709 limited range to full-range RGB, 16-bit fractions. Luma: 255 / 219 per code value;
// chroma values below are 16 times the code value (the two interpolation passes weigh 4 x 4),
// so their factors are the matrix's times 255 / 224, divided by 16.
constexpr double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
constexpr double cscale = 255.0 / 224.0 * 65536.0 / 16.0;
constexpr int yFactor = int(255.0 / 219.0 * 65536.0 + 0.5);
constexpr int rCr = int(2 * (1 - kr) * cscale + 0.5);
constexpr int bCb = int(2 * (1 - kb) * cscale + 0.5);
constexpr int gCb = int(2 * kb * (1 - kb) / kg * cscale + 0.5);
constexpr int gCr = int(2 * kr * (1 - kr) / kg * cscale + 0.5);

/// One output row: `u4`, `v4` hold the row's chroma interpolated vertically (4 x the value),
/// one sample per chroma column, with one repeated sample before and after.
void convertRowLoop(const std::uint8_t* __restrict y, const std::int32_t* __restrict u4,
                    const std::int32_t* __restrict v4, int width, std::uint32_t* __restrict out) {
    const auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    const int pairs = width / 2;
    for (int k = 0; k < pairs; ++k) {
        // Chroma column k sits between luma columns 2k and 2k + 1.
        const int ue = 3 * u4[k + 1] + u4[k] - 16 * 128, uo = 3 * u4[k + 1] + u4[k + 2] - 16 * 128;
        const int ve = 3 * v4[k + 1] + v4[k] - 16 * 128, vo = 3 * v4[k + 1] + v4[k + 2] - 16 * 128;
        const int y0 = (int(y[2 * k]) - 16) * yFactor + 32768, y1 = (int(y[2 * k + 1]) - 16) * yFactor + 32768;
        const int r0 = clamp((y0 + rCr * ve) >> 16), g0 = clamp((y0 - gCb * ue - gCr * ve) >> 16),
                  b0 = clamp((y0 + bCb * ue) >> 16);
        const int r1 = clamp((y1 + rCr * vo) >> 16), g1 = clamp((y1 - gCb * uo - gCr * vo) >> 16),
                  b1 = clamp((y1 + bCb * uo) >> 16);
        out[2 * k] = 0xFF000000u | std::uint32_t(r0) << 16 | std::uint32_t(g0) << 8 | std::uint32_t(b0);
        out[2 * k + 1] = 0xFF000000u | std::uint32_t(r1) << 16 | std::uint32_t(g1) << 8 | std::uint32_t(b1);
    }
    if (width % 2) {
        const int k = pairs;
        const int u = 3 * u4[k + 1] + u4[k] - 16 * 128, v = 3 * v4[k + 1] + v4[k] - 16 * 128;
        const int y0 = (int(y[2 * k]) - 16) * yFactor + 32768;
        out[2 * k] = 0xFF000000u | std::uint32_t(clamp((y0 + rCr * v) >> 16)) << 16 |
                     std::uint32_t(clamp((y0 - gCb * u - gCr * v) >> 16)) << 8 |
                     std::uint32_t(clamp((y0 + bCb * u) >> 16));
    }
}

void convertRow(const std::uint8_t* y, const std::int32_t* u4, const std::int32_t* v4, int width, std::uint32_t* out) {
    simd::run<convertRowLoop>(y, u4, v4, width, out);
}

void mixRowsLoop(const std::uint8_t* __restrict near, const std::uint8_t* __restrict far, int n,
                 std::int32_t* __restrict out) {
    for (int i = 0; i < n; ++i) out[i + 1] = 3 * int(near[i]) + int(far[i]);
    out[0] = out[1];
    out[n + 1] = out[n];
}

void mixRows(const std::uint8_t* near, const std::uint8_t* far, int n, std::int32_t* out) {
    simd::run<mixRowsLoop>(near, far, n, out);
}

}  // namespace

void yuv420ToBGRA(const YUVPlanes& p, std::uint8_t* bgra, std::ptrdiff_t stride) {
    const int w = p.width, h = p.height;
    if (w <= 0 || h <= 0) return;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    constexpr int rowsPerBand = 32;
    const int bands = (h + rowsPerBand - 1) / rowsPerBand;
    auto body = [&](int band) {
        thread_local std::vector<std::int32_t> u4, v4;
        u4.resize(std::size_t(cw) + 2);
        v4.resize(std::size_t(cw) + 2);
        for (int row = band * rowsPerBand; row < std::min(h, (band + 1) * rowsPerBand); ++row) {
            // Chroma row c covers luma rows 2c and 2c + 1: the nearer neighbour weighs 3/4.
            const int c = row / 2;
            const int other = std::clamp(row % 2 ? c + 1 : c - 1, 0, ch - 1);
            mixRows(p.data[1] + std::ptrdiff_t(c) * p.stride[1], p.data[1] + std::ptrdiff_t(other) * p.stride[1], cw,
                    u4.data());
            mixRows(p.data[2] + std::ptrdiff_t(c) * p.stride[2], p.data[2] + std::ptrdiff_t(other) * p.stride[2], cw,
                    v4.data());
            convertRow(p.data[0] + std::ptrdiff_t(row) * p.stride[0], u4.data(), v4.data(), w,
                       reinterpret_cast<std::uint32_t*>(bgra + std::ptrdiff_t(row) * stride));
        }
    };
    BandPool::run(bands, 0, body);
}

}  // namespace reelwright

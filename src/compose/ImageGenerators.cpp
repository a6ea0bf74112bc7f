// The evaluators of the generators: constant colour, linear gradient, rounded rectangle.

#include <algorithm>
#include <cmath>

#include "compose/ImageEval.h"
#include "compose/SimdForm.h"

namespace reelwright::imaging {

namespace {

// The parameter t is the pixel centre projected onto the line from p0 to p1, 0 at p0 and 1 at p1,
// and clamped so the end colours continue outside. With p0 = (0, 0), p1 = (100, 0) and r.x0 = 0,
// the first pixel has t = 0.005 and each step adds 0.01.
void gradientLoop(const GradientNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    const double dx = n.p1.x - n.p0.x, dy = n.p1.y - n.p0.y;
    const double len2 = dx * dx + dy * dy;
    const float w = mode.weight;
    // The weight goes into the colours once, outside the loops. The order b, g, r, a is the memory
    // order of a pixel.
    const float c0[4] = {n.c0.b * w, n.c0.g * w, n.c0.r * w, n.c0.a * w};
    const float dc[4] = {(n.c1.b - n.c0.b) * w, (n.c1.g - n.c0.g) * w, (n.c1.r - n.c0.r) * w, (n.c1.a - n.c0.a) * w};
    for (std::int64_t row = 0; row < r.height(); ++row) {
        // Rows run downwards while y points up, so row 0 is the pixel row just below r.y1.
        const double y = double(r.y1 - 1 - row) + 0.5;
        const double base = ((double(r.x0) + 0.5 - n.p0.x) * dx + (y - n.p0.y) * dy) / len2;
        // The row start is worked out in double and then narrowed, so large coordinates cancel
        // before precision is lost.
        const float t0 = float(base), dt = float(dx / len2);
        float* d = dst + row * stride;
        if (mode.accumulate) {
            for (std::int64_t x = 0; x < r.width(); ++x) {
                const float t = std::clamp(t0 + dt * float(x), 0.0f, 1.0f);
                for (int k = 0; k < 4; ++k) d[x * 4 + k] += c0[k] + dc[k] * t;
            }
        } else {
            for (std::int64_t x = 0; x < r.width(); ++x) {
                const float t = std::clamp(t0 + dt * float(x), 0.0f, 1.0f);
                for (int k = 0; k < 4; ++k) d[x * 4 + k] = c0[k] + dc[k] * t;
            }
        }
    }
}

void roundRectLoop(const RoundRectNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    // Coverage from the signed distance at the pixel centre: exact for straight
    // edges at any sub-pixel position, a smooth one-pixel ramp on the corners.
    const float cx = float(n.rect.x + n.rect.width * 0.5), cy = float(n.rect.y + n.rect.height * 0.5);
    const float rad = float(n.radius);
    // Half the size of the rectangle that remains once the radius is taken off each side; the
    // corner arcs are centred on its corners.
    const float hx = float(n.rect.width * 0.5) - rad, hy = float(n.rect.height * 0.5) - rad;
    const float w = mode.weight;
    const float c[4] = {n.color.b * w, n.color.g * w, n.color.r * w, n.color.a * w};
    for (std::int64_t row = 0; row < r.height(); ++row) {
        const float py = float(double(r.y1 - 1 - row) + 0.5);
        const float qy = std::fabs(py - cy) - hy;
        const float qyPos = std::max(qy, 0.0f);
        float* d = dst + row * stride;
        const float px0 = float(double(r.x0) + 0.5);
        for (std::int64_t x = 0; x < r.width(); ++x) {
            // qx and qy are positive beyond that inner rectangle. Both are positive only near a
            // corner, where the distance is measured to the arc's centre.
            const float qx = std::fabs(px0 + float(x) - cx) - hx;
            const float qxPos = std::max(qx, 0.0f);
            const float dist = std::sqrt(qxPos * qxPos + qyPos * qyPos) + std::min(std::max(qx, qy), 0.0f) - rad;
            // For width 100, height 40 and radius 10, hx is 40. On the middle row a centre 49.5
            // from cx has distance -0.5 and coverage 1, one at 50.5 has distance 0.5 and coverage
            // 0, and a centre exactly on the edge gets 0.5.
            const float cov = std::clamp(0.5f - dist, 0.0f, 1.0f);
            // Stored without reading: scratch may hold anything, even NaN.
            for (int k = 0; k < 4; ++k) d[x * 4 + k] = (mode.accumulate ? d[x * 4 + k] : 0.0f) + c[k] * cov;
        }
    }
}

}  // namespace

// The colour is the same everywhere, so only the size of `r` matters, not its position. When
// storing, the old value is not read, as in roundRectLoop.
void evalColor(const ColorNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    const float w = mode.weight;
    const float c[4] = {n.color.b * w, n.color.g * w, n.color.r * w, n.color.a * w};
    for (std::int64_t row = 0; row < r.height(); ++row) {
        float* d = dst + row * stride;
        for (std::int64_t x = 0; x < r.width(); ++x)
            for (int k = 0; k < 4; ++k) d[x * 4 + k] = (mode.accumulate ? d[x * 4 + k] : 0.0f) + c[k];
    }
}

void evalGradient(const GradientNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    simd::run<gradientLoop>(n, r, dst, stride, mode);
}

void evalRoundRect(const RoundRectNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    simd::run<roundRectLoop>(n, r, dst, stride, mode);
}

}  // namespace reelwright::imaging

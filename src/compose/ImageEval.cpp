// The evaluator of image recipes: each node kind fills a region of float
// BGRA premultiplied pixels. Dispatch happens once per node per band; the
// per-pixel loops are plain arrays the compiler vectorises.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "compose/ImageNode.h"
#include "compose/Scratch.h"

namespace reelwright::imaging {

namespace {

thread_local const RenderContext* currentContext = nullptr;

constexpr double limit = 1099511627776.0;  // 2^40 pixels: beyond any real canvas

Region intersect(const Region& a, const Region& b) {
    Region r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    if (r.isEmpty()) return {};
    return r;
}

/// Pointer to pixel (x, top row of `inner`) inside a buffer laid out for `outer`.
float* at(float* dst, std::ptrdiff_t stride, const Region& outer, const Region& inner) {
    return dst + (outer.y1 - inner.y1) * stride + (inner.x0 - outer.x0) * 4;
}

void zeroRegion(float* dst, std::ptrdiff_t stride, const Region& r) {
    const std::size_t n = std::size_t(r.width()) * 4;
    for (std::int64_t row = 0; row < r.height(); ++row) std::memset(dst + row * stride, 0, n * sizeof(float));
}

/// dst = weight * src (or +=), n floats.
__attribute__((target_clones("avx2", "default"))) void writeRow(float* __restrict dst, const float* __restrict src,
                                                                std::size_t n, Mode mode) {
    const float w = mode.weight;
    if (mode.accumulate) {
        for (std::size_t i = 0; i < n; ++i) dst[i] += w * src[i];
    } else if (w == 1.0f) {
        std::memcpy(dst, src, n * sizeof(float));
    } else {
        for (std::size_t i = 0; i < n; ++i) dst[i] = w * src[i];
    }
}

void writeRegion(float* dst, std::ptrdiff_t dstStride, const float* src, std::ptrdiff_t srcStride, const Region& r,
                 Mode mode) {
    for (std::int64_t row = 0; row < r.height(); ++row)
        writeRow(dst + row * dstStride, src + row * srcStride, std::size_t(r.width()) * 4, mode);
}

/// Evaluates into fresh scratch (store, weight 1); the caller holds a Scratch::Mark.
float* evaluateToScratch(const Node& node, const Region& r) {
    float* buf = Scratch::local().floats(std::size_t(r.width()) * r.height() * 4);
    evaluate(node, r, buf, r.width() * 4, {});
    return buf;
}

// ---- generators ---------------------------------------------------------------------

void evalColor(const ColorNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    const float w = mode.weight;
    const float c[4] = {n.color.b * w, n.color.g * w, n.color.r * w, n.color.a * w};
    for (std::int64_t row = 0; row < r.height(); ++row) {
        float* d = dst + row * stride;
        for (std::int64_t x = 0; x < r.width(); ++x)
            for (int k = 0; k < 4; ++k) d[x * 4 + k] = (mode.accumulate ? d[x * 4 + k] : 0.0f) + c[k];
    }
}

__attribute__((target_clones("avx2", "default"))) void evalGradient(const GradientNode& n, const Region& r,
                                                                    float* dst, std::ptrdiff_t stride, Mode mode) {
    const double dx = n.p1.x - n.p0.x, dy = n.p1.y - n.p0.y;
    const double len2 = dx * dx + dy * dy;
    const float w = mode.weight;
    const float c0[4] = {n.c0.b * w, n.c0.g * w, n.c0.r * w, n.c0.a * w};
    const float dc[4] = {(n.c1.b - n.c0.b) * w, (n.c1.g - n.c0.g) * w, (n.c1.r - n.c0.r) * w, (n.c1.a - n.c0.a) * w};
    for (std::int64_t row = 0; row < r.height(); ++row) {
        const double y = double(r.y1 - 1 - row) + 0.5;
        const double base = ((double(r.x0) + 0.5 - n.p0.x) * dx + (y - n.p0.y) * dy) / len2;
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

__attribute__((target_clones("avx2", "default"))) void evalRoundRect(const RoundRectNode& n, const Region& r,
                                                                     float* dst, std::ptrdiff_t stride, Mode mode) {
    // Coverage from the signed distance at the pixel centre: exact for straight
    // edges at any sub-pixel position, a smooth one-pixel ramp on the corners.
    const float cx = float(n.rect.x + n.rect.width * 0.5), cy = float(n.rect.y + n.rect.height * 0.5);
    const float rad = float(n.radius);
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
            const float qx = std::fabs(px0 + float(x) - cx) - hx;
            const float qxPos = std::max(qx, 0.0f);
            const float dist = std::sqrt(qxPos * qxPos + qyPos * qyPos) + std::min(std::max(qx, qy), 0.0f) - rad;
            const float cov = std::clamp(0.5f - dist, 0.0f, 1.0f);
            // Stored without reading: scratch may hold anything, even NaN.
            for (int k = 0; k < 4; ++k) d[x * 4 + k] = (mode.accumulate ? d[x * 4 + k] : 0.0f) + c[k] * cov;
        }
    }
}

// ---- sampling of sources ------------------------------------------------------------------

struct YUVCoefficients {
    float yOffset, yScale, cScale;  // value = (code - offset) * scale
    float rCr, gCb, gCr, bCb;
};

YUVCoefficients coefficients(const YUVNode& n) {
    const double kr = n.matrix == YUVMatrix::bt709 ? 0.2126 : 0.299;
    const double kb = n.matrix == YUVMatrix::bt709 ? 0.0722 : 0.114;
    const double kg = 1 - kr - kb;
    YUVCoefficients c{};
    if (n.range == YUVRange::limited) {
        c.yOffset = 16;
        c.yScale = float(1.0 / 219);
        c.cScale = float(1.0 / 224);
    } else {
        c.yOffset = 0;
        c.yScale = float(1.0 / 255);
        c.cScale = float(1.0 / 255);
    }
    c.rCr = float(2 * (1 - kr));
    c.bCb = float(2 * (1 - kb));
    c.gCb = float(-2 * (1 - kb) * kb / kg);
    c.gCr = float(-2 * (1 - kr) * kr / kg);
    return c;
}

#if defined(__x86_64__) || defined(__i386__)
#define RW_HAVE_AVX2_PATHS 1
/// Whether the explicit AVX2 loops below may run: the compiler's own
/// vectorisation of the byte-to-float widening takes two shuffles where
/// one (vpmovzxbd from memory) does, and cannot pair output pixels.
bool useAVX2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

/// Eight bytes as eight floats.
__attribute__((target("avx2"), always_inline)) inline __m256 widen(const std::uint8_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

/// t[i] = wa * a[i] (+ wb * b[i] unless `single`), n values: the middle of
/// `verticalBGRA` with the same operations in the same order.
__attribute__((target("avx2"))) void blendRowsAVX2(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                                   float wa, float wb, bool single, std::int64_t n,
                                                   float* __restrict t) {
    const __m256 va = _mm256_set1_ps(wa), vb = _mm256_set1_ps(wb);
    std::int64_t i = 0;
    if (single) {
        for (; i + 16 <= n; i += 16) {
            _mm256_storeu_ps(t + i, _mm256_mul_ps(va, widen(a + i)));
            _mm256_storeu_ps(t + i + 8, _mm256_mul_ps(va, widen(a + i + 8)));
        }
        for (; i < n; ++i) t[i] = wa * float(a[i]);
    } else {
        for (; i + 16 <= n; i += 16) {
            _mm256_storeu_ps(t + i, _mm256_add_ps(_mm256_mul_ps(va, widen(a + i)), _mm256_mul_ps(vb, widen(b + i))));
            _mm256_storeu_ps(t + i + 8,
                             _mm256_add_ps(_mm256_mul_ps(va, widen(a + i + 8)), _mm256_mul_ps(vb, widen(b + i + 8))));
        }
        for (; i < n; ++i) t[i] = wa * float(a[i]) + wb * float(b[i]);
    }
}

/// `horizontal` two pixels a step: one 8-float load holds both texels of a
/// pixel, multiplied by the column's weights laid out as w0 x 4, w1 x 4
/// (`wx`); the halves are then added. Same products and sums as `horizontal`.
template <bool accumulate>
__attribute__((target("avx2"))) void horizontalAVX2(const float* __restrict tmp, const std::int32_t* __restrict idx,
                                                    const float* __restrict wx, std::int64_t n, float* __restrict d) {
    std::int64_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(tmp + std::ptrdiff_t(idx[i]) * 4), _mm256_loadu_ps(wx + i * 8));
        const __m256 q =
            _mm256_mul_ps(_mm256_loadu_ps(tmp + std::ptrdiff_t(idx[i + 1]) * 4), _mm256_loadu_ps(wx + i * 8 + 8));
        __m256 v = _mm256_add_ps(_mm256_permute2f128_ps(p, q, 0x20), _mm256_permute2f128_ps(p, q, 0x31));
        if constexpr (accumulate) v = _mm256_add_ps(v, _mm256_loadu_ps(d + i * 4));
        _mm256_storeu_ps(d + i * 4, v);
    }
    if (i < n) {
        const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(tmp + std::ptrdiff_t(idx[i]) * 4), _mm256_loadu_ps(wx + i * 8));
        __m128 v = _mm_add_ps(_mm256_castps256_ps128(p), _mm256_extractf128_ps(p, 1));
        if constexpr (accumulate) v = _mm_add_ps(v, _mm_loadu_ps(d + i * 4));
        _mm_storeu_ps(d + i * 4, v);
    }
}
#endif

/// One source row of a level, vertically interpolated: tmp[j] = texel column
/// (k0 + j) for j in [0, count), columns clamped to the level, times `scale`
/// (which carries 1/255, the row coverage and the weight).
__attribute__((target_clones("avx2", "default"))) void verticalBGRA(const std::uint8_t* __restrict a,
                                                                    const std::uint8_t* __restrict b, float fy,
                                                                    float scale, int levelWidth, std::int64_t k0,
                                                                    std::int64_t count, float* __restrict tmp) {
    const float wa = (1 - fy) * scale, wb = fy * scale;
    std::int64_t j = 0;
    for (; j < count && k0 + j < 0; ++j)
        for (int c = 0; c < 4; ++c) tmp[j * 4 + c] = wa * a[c] + wb * b[c];
    const std::int64_t midEnd = std::min<std::int64_t>(count, levelWidth - k0);
    if (j < midEnd) {
        const std::uint8_t* pa = a + (k0 + j) * 4;
        const std::uint8_t* pb = b + (k0 + j) * 4;
        float* t = tmp + j * 4;
        const std::int64_t n = (midEnd - j) * 4;
        if (fy == 0.0f) {
#if defined(RW_HAVE_AVX2_PATHS)
            if (useAVX2()) {
                blendRowsAVX2(pa, pb, wa, wb, true, n, t);
            } else
#endif
                for (std::int64_t i = 0; i < n; ++i) t[i] = wa * float(pa[i]);
        } else {
#if defined(RW_HAVE_AVX2_PATHS)
            if (useAVX2()) {
                blendRowsAVX2(pa, pb, wa, wb, false, n, t);
            } else
#endif
                for (std::int64_t i = 0; i < n; ++i) t[i] = wa * float(pa[i]) + wb * float(pb[i]);
        }
        j = midEnd;
    }
    const std::uint8_t* la = a + (levelWidth - 1) * 4;
    const std::uint8_t* lb = b + (levelWidth - 1) * 4;
    for (; j < count; ++j)
        for (int c = 0; c < 4; ++c) tmp[j * 4 + c] = wa * la[c] + wb * lb[c];
}

/// Luma and chroma of one output row over the luma columns first ... last
/// (inside the frame): y, u, v hold column (first - 1 + j) at j, so one
/// slot of slack lies on each side. u and v need room for 2 x (last - first)
/// + 8 values: their second half is working space.
__attribute__((target_clones("avx2", "default"))) void yuvRow(const YUVNode& n, const YUVCoefficients& co,
                                                              double rowCoord, std::int64_t first, std::int64_t last,
                                                              float* __restrict y, float* __restrict u,
                                                              float* __restrict v) {
    const int w = n.width, h = n.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const auto clampRow = [](std::int64_t r, int size) { return std::clamp<std::int64_t>(r, 0, size - 1); };
    const double ry = std::floor(rowCoord);
    const float fy = float(rowCoord - ry);
    const std::uint8_t* ya = n.planes[0] + clampRow(std::int64_t(ry), h) * n.strides[0];
    const std::uint8_t* yb = n.planes[0] + clampRow(std::int64_t(ry) + 1, h) * n.strides[0];
    const float yScale = co.yScale, yOffset = co.yOffset;
    for (std::int64_t col = first; col <= last; ++col) {
        const float a = float(ya[col]), b = float(yb[col]);
        y[col - first + 1] = (a + (b - a) * fy - yOffset) * yScale;
    }
    // Chroma rows sit between luma rows 2j and 2j + 1; chroma columns are
    // co-sited with even luma columns, odd columns take the mean of both neighbours.
    const double cRow = (rowCoord - 0.5) * 0.5;
    const double cy = std::floor(cRow);
    const float fc = float(cRow - cy);
    const std::int64_t c0 = clampRow(std::int64_t(cy), ch), c1 = clampRow(std::int64_t(cy) + 1, ch);
    const std::uint8_t* ua = n.planes[1] + c0 * n.strides[1];
    const std::uint8_t* ub = n.planes[1] + c1 * n.strides[1];
    const std::uint8_t* va = n.planes[2] + c0 * n.strides[2];
    const std::uint8_t* vb = n.planes[2] + c1 * n.strides[2];
    const float cScale = co.cScale;
    const std::int64_t i0 = first / 2, i1 = last / 2;
    // Chroma of the two rows mixed, for samples i0 ... i1 + 1 (the last repeated at the edge).
    const std::int64_t count = i1 - i0 + 2;
    float* cu = u + (last - first + 3);  // scratch behind the output slots (see verticalYUV)
    float* cv = v + (last - first + 3);
    const std::int64_t inside = std::min<std::int64_t>(count, cw - i0);
    for (std::int64_t j = 0; j < inside; ++j) {
        const std::int64_t i = i0 + j;
        cu[j] = (float(ua[i]) + (float(ub[i]) - float(ua[i])) * fc - 128.0f) * cScale;
        cv[j] = (float(va[i]) + (float(vb[i]) - float(va[i])) * fc - 128.0f) * cScale;
    }
    for (std::int64_t j = inside; j < count; ++j) cu[j] = cu[inside - 1], cv[j] = cv[inside - 1];
    // Luma column 2i takes chroma i; column 2i + 1 the mean of i and i + 1.
    const std::int64_t base = 2 * i0 - first + 1;  // slot of column 2 * i0: 0 or 1
    for (std::int64_t j = 0; j + 1 < count; ++j) {
        u[base + 2 * j] = cu[j];
        v[base + 2 * j] = cv[j];
        u[base + 2 * j + 1] = 0.5f * (cu[j] + cu[j + 1]);
        v[base + 2 * j + 1] = 0.5f * (cv[j] + cv[j + 1]);
    }
}

__attribute__((target_clones("avx2", "default"))) void yuvToBGRA(const float* __restrict y, const float* __restrict u,
                                                                 const float* __restrict v, std::int64_t count,
                                                                 const YUVCoefficients& co, float scale,
                                                                 float* __restrict out) {
    const float rCr = co.rCr, gCb = co.gCb, gCr = co.gCr, bCb = co.bCb;
    std::int64_t j = 0;
#if defined(__SSE2__)
    // Four pixels a step, computed as planes and transposed into BGRA.
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), k = _mm_set1_ps(scale);
    for (; j + 4 <= count; j += 4) {
        const __m128 yy = _mm_loadu_ps(y + j), uu = _mm_loadu_ps(u + j), vv = _mm_loadu_ps(v + j);
        const auto unit = [&](__m128 x) { return _mm_mul_ps(_mm_min_ps(_mm_max_ps(x, zero), one), k); };
        __m128 b = unit(_mm_add_ps(yy, _mm_mul_ps(_mm_set1_ps(bCb), uu)));
        __m128 g = unit(_mm_add_ps(yy, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(gCb), uu), _mm_mul_ps(_mm_set1_ps(gCr), vv))));
        __m128 r = unit(_mm_add_ps(yy, _mm_mul_ps(_mm_set1_ps(rCr), vv)));
        __m128 a = k;
        _MM_TRANSPOSE4_PS(b, g, r, a);
        _mm_storeu_ps(out + j * 4, b);
        _mm_storeu_ps(out + j * 4 + 4, g);
        _mm_storeu_ps(out + j * 4 + 8, r);
        _mm_storeu_ps(out + j * 4 + 12, a);
    }
#endif
    for (; j < count; ++j) {
        const float r = std::clamp(y[j] + rCr * v[j], 0.0f, 1.0f);
        const float g = std::clamp(y[j] + gCb * u[j] + gCr * v[j], 0.0f, 1.0f);
        const float b = std::clamp(y[j] + bCb * u[j], 0.0f, 1.0f);
        out[j * 4 + 0] = b * scale;
        out[j * 4 + 1] = g * scale;
        out[j * 4 + 2] = r * scale;
        out[j * 4 + 3] = scale;
    }
}

/// The YUV counterpart of `verticalBGRA` at full resolution: straight from
/// the planes, converted to BGRA only over the columns this row needs.
void verticalYUV(const YUVNode& n, const YUVCoefficients& co, double rowCoord, float scale, std::int64_t k0,
                 std::int64_t count, float* __restrict tmp) {
    Scratch::Mark mark(Scratch::local());
    const std::int64_t first = std::clamp<std::int64_t>(k0, 0, n.width - 1);
    const std::int64_t last = std::clamp<std::int64_t>(k0 + count - 1, 0, n.width - 1);
    const std::int64_t length = last - first + 1;
    float* y = Scratch::local().floats(std::size_t(length + 2));
    float* u = Scratch::local().floats(std::size_t(2 * length + 8));
    float* v = Scratch::local().floats(std::size_t(2 * length + 8));
    yuvRow(n, co, rowCoord, first, last, y, u, v);
    // Columns left of the frame repeat its first column, right of it its last.
    const std::int64_t left = std::clamp<std::int64_t>(first - k0, 0, count);
    const std::int64_t middle = std::clamp<std::int64_t>(length, 0, count - left);
    float* edge = Scratch::local().floats(4);
    if (left > 0) {
        yuvToBGRA(y + 1, u + 1, v + 1, 1, co, scale, edge);
        for (std::int64_t j = 0; j < left; ++j) std::memcpy(tmp + j * 4, edge, 4 * sizeof(float));
    }
    yuvToBGRA(y + 1, u + 1, v + 1, middle, co, scale, tmp + left * 4);
    if (left + middle < count) {
        yuvToBGRA(y + length, u + length, v + length, 1, co, scale, edge);
        for (std::int64_t j = left + middle; j < count; ++j) std::memcpy(tmp + j * 4, edge, 4 * sizeof(float));
    }
}

/// d[i] (=|+=) w0[i] * texel idx[i] + w1[i] * texel idx[i] + 1, one BGRA pixel
/// per step: the two texels are neighbours in `tmp`, so a pixel is two vector
/// loads whatever the scale.
__attribute__((target_clones("avx2", "default"))) void horizontal(const float* __restrict tmp,
                                                                  const std::int32_t* __restrict idx,
                                                                  const float* __restrict w0,
                                                                  const float* __restrict w1, std::int64_t n,
                                                                  float* __restrict d, bool accumulate) {
#if defined(__SSE2__)
    if (accumulate) {
        for (std::int64_t i = 0; i < n; ++i) {
            const float* t = tmp + std::ptrdiff_t(idx[i]) * 4;
            const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(t), _mm_set1_ps(w0[i])),
                                        _mm_mul_ps(_mm_loadu_ps(t + 4), _mm_set1_ps(w1[i])));
            _mm_storeu_ps(d + i * 4, _mm_add_ps(v, _mm_loadu_ps(d + i * 4)));
        }
    } else {
        for (std::int64_t i = 0; i < n; ++i) {
            const float* t = tmp + std::ptrdiff_t(idx[i]) * 4;
            _mm_storeu_ps(d + i * 4, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(t), _mm_set1_ps(w0[i])),
                                                _mm_mul_ps(_mm_loadu_ps(t + 4), _mm_set1_ps(w1[i]))));
        }
    }
#else
    for (std::int64_t i = 0; i < n; ++i) {
        const float* t = tmp + std::ptrdiff_t(idx[i]) * 4;
        for (int c = 0; c < 4; ++c) {
            const float v = w0[i] * t[c] + w1[i] * t[c + 4];
            d[i * 4 + c] = accumulate ? d[i * 4 + c] + v : v;
        }
    }
#endif
}

/// Texel index and bilinear weights of `count` columns at u0, u0 + step, ...
/// (texel-centre coordinates), clamped to -2 ... highest (texels beyond the
/// edges repeat the edge, so clamping changes nothing).
__attribute__((target_clones("avx2", "default"))) void columnTable(double u0, double step, double highest,
                                                                   std::int64_t count, std::int32_t* __restrict idx,
                                                                   float* __restrict w0, float* __restrict w1) {
    for (std::int64_t i = 0; i < count; ++i) {
        const double u = std::clamp(u0 + step * double(i), -2.0, highest);
        // Floor by truncation: u >= -2, so adjust the negatives by one.
        const std::int32_t t = std::int32_t(u);
        const std::int32_t k = t - (u < double(t) ? 1 : 0);
        const float f = float(u - double(k));
        idx[i] = k;
        w0[i] = 1 - f;
        w1[i] = f;
    }
}

/// Coverage of the pixel [i, i + 1) by [lo, hi).
inline double coverage(double i, double lo, double hi) {
    return std::clamp(std::min(i + 1, hi) - std::max(i, lo), 0.0, 1.0);
}

/// The columns of one placement over one run of columns: texel index
/// (relative to `kmin`) and weights, with the coverage of a partly covered
/// first or last column folded in.
struct ColumnTable {
    struct Key {
        double u0 = 0, step = 0, highest = 0, x0 = 0, coverFrom = 0, coverTo = 0;
        std::int64_t cols = -1;
        bool operator==(const Key&) const = default;
    } key;
    std::vector<std::int32_t> idx;
    std::vector<float> w0, w1;
    std::vector<float> wx;  // per column w0 x 4 then w1 x 4, for horizontalAVX2
    std::int64_t kmin = 0, span = 0;
};

/// Every band of a render needs the same columns, so each thread keeps the
/// tables it made last; a frame's handful of placements all stay cached.
const ColumnTable& columnsFor(const SampleNode& n, const Region& r, double lx, int lw, const Rect& placed) {
    constexpr std::size_t slots = 48;
    thread_local std::vector<ColumnTable> cache(slots);
    thread_local std::size_t next = 0;
    const double step = lx / n.map.sx;
    ColumnTable::Key key{(double(r.x0) + 0.5 - n.map.tx) * step - 0.5, step, double(lw) + 1, double(r.x0),
                         n.clampEdges ? 0.0 : placed.x, n.clampEdges ? 0.0 : placed.maxX(), r.width()};
    for (const ColumnTable& t : cache)
        if (t.key == key) return t;
    ColumnTable& t = cache[next];
    next = (next + 1) % slots;
    const std::int64_t cols = r.width();
    t.key = key;
    t.idx.resize(std::size_t(cols));
    t.w0.resize(std::size_t(cols));
    t.w1.resize(std::size_t(cols));
    columnTable(key.u0, step, key.highest, cols, t.idx.data(), t.w0.data(), t.w1.data());
    if (!n.clampEdges) {
        // The region is clipped to the placed extent: only the end columns can be partly covered.
        const auto cover = [&](std::int64_t i) {
            const float cov = float(coverage(double(r.x0 + i), placed.x, placed.maxX()));
            t.w0[std::size_t(i)] *= cov;
            t.w1[std::size_t(i)] *= cov;
        };
        cover(0);
        if (cols > 1) cover(cols - 1);
    }
    t.wx.resize(std::size_t(cols) * 8);
    for (std::size_t i = 0; i < std::size_t(cols); ++i)
        for (int c = 0; c < 4; ++c) t.wx[i * 8 + std::size_t(c)] = t.w0[i], t.wx[i * 8 + 4 + std::size_t(c)] = t.w1[i];
    const std::int64_t kmax = t.idx.back();
    t.kmin = std::min<std::int64_t>(t.idx.front(), kmax);
    for (auto& k : t.idx) k -= std::int32_t(t.kmin);
    t.span = kmax - t.kmin + 2;
    return t;
}

void evalSample(const SampleNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    Scratch& scratch = Scratch::local();
    Scratch::Mark mark(scratch);
    const SourceNode& src = *n.source;
    const Affine& m = n.map;

    // Mip level: halve until the scale is at least 0.5, so bilinear never skips texels.
    const int level = levelFor(n);
    int lw = src.width, lh = src.height;
    for (int l = 0; l < level; ++l) {
        lw = (lw + 1) / 2;
        lh = (lh + 1) / 2;
    }
    std::shared_ptr<const Level> lev;
    if (level > 0) {
        lev = mipLevel(src, level);
    } else if (src.kind == Kind::yuv && currentContext &&
               std::find(currentContext->converted.begin(), currentContext->converted.end(), &src) !=
                   currentContext->converted.end()) {
        // Only when this render asked for it, so a recipe's pixels never depend on other renders.
        std::lock_guard lock(src.levelMutex);
        lev = src.converted;
    }
    const double lx = double(lw) / src.width, ly = double(lh) / src.height;
    const Rect placed = m.apply(src.extent);

    const ColumnTable& table = columnsFor(n, r, lx, lw, placed);
    const std::int64_t cols = r.width();
    const std::int32_t* idx = table.idx.data();
    const float* w0 = table.w0.data();
    const float* w1 = table.w1.data();
#if defined(RW_HAVE_AVX2_PATHS)
    const float* wx = table.wx.data();
    const bool avx2 = useAVX2();
#endif
    const std::int64_t kmin = table.kmin;
    const std::int64_t span = table.span;
    float* tmp = scratch.floats(std::size_t(span) * 4);

    const bool yuv = src.kind == Kind::yuv && !lev;
    YUVCoefficients co{};
    if (yuv) co = coefficients(static_cast<const YUVNode&>(src));
    const std::uint8_t* base;
    std::ptrdiff_t srcStride;
    if (lev) {
        base = lev->pixels.data();
        srcStride = std::ptrdiff_t(lw) * 4;
    } else if (src.kind == Kind::bitmap) {
        base = static_cast<const BitmapNode&>(src).pixels;
        srcStride = static_cast<const BitmapNode&>(src).stride;
    } else {
        base = nullptr;
        srcStride = 0;
    }

    for (std::int64_t row = 0; row < r.height(); ++row) {
        const double yPix = double(r.y1 - 1 - row);
        const double Y = yPix + 0.5;
        const double cov = n.clampEdges ? 1.0 : coverage(yPix, placed.y, placed.maxY());
        float* d = dst + row * stride;
        if (cov <= 0) {
            if (!mode.accumulate) std::memset(d, 0, std::size_t(cols) * 4 * sizeof(float));
            continue;
        }
        const double srcY = (Y - m.ty) / m.sy;             // level-0 pixels, y up
        const double rowCoord = (src.height - srcY) * ly - 0.5;  // texel rows from the top
        if (yuv) {
            verticalYUV(static_cast<const YUVNode&>(src), co, rowCoord, float(cov) * mode.weight, kmin, span, tmp);
        } else {
            const double ry = std::floor(rowCoord);
            const float fy = float(rowCoord - ry);
            const std::int64_t r0 = std::clamp<std::int64_t>(std::int64_t(ry), 0, lh - 1);
            const std::int64_t r1 = std::clamp<std::int64_t>(std::int64_t(ry) + 1, 0, lh - 1);
            verticalBGRA(base + r0 * srcStride, base + r1 * srcStride, fy, float(cov / 255.0) * mode.weight, lw,
                         kmin, span, tmp);
        }
#if defined(RW_HAVE_AVX2_PATHS)
        if (avx2) {
            if (mode.accumulate)
                horizontalAVX2<true>(tmp, idx, wx, cols, d);
            else
                horizontalAVX2<false>(tmp, idx, wx, cols, d);
            continue;
        }
#endif
        horizontal(tmp, idx, w0, w1, cols, d, mode.accumulate);
    }
}

// ---- resampling of anything else --------------------------------------------------------------

void evalTransform(const TransformNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    Scratch::Mark mark(Scratch::local());
    const Affine& m = n.map;
    // The input pixels that the region's samples touch, with one pixel to spare.
    const Rect need{(double(r.x0) - m.tx) / m.sx - 1, (double(r.y0) - m.ty) / m.sy - 1,
                    double(r.width()) / m.sx + 2, double(r.height()) / m.sy + 2};
    const Region in = roundOut(need);
    const float* buf = evaluateToScratch(*n.input, in);
    const std::ptrdiff_t bs = in.width() * 4;
    const float w = mode.weight;
    for (std::int64_t row = 0; row < r.height(); ++row) {
        const double Y = double(r.y1 - 1 - row) + 0.5;
        const double rowCoord = double(in.y1) - (Y - m.ty) / m.sy - 0.5;  // buffer rows from the top
        const double ry = std::floor(rowCoord);
        const float fy = float(rowCoord - ry);
        const std::int64_t r0 = std::clamp<std::int64_t>(std::int64_t(ry), 0, in.height() - 1);
        const std::int64_t r1 = std::clamp<std::int64_t>(std::int64_t(ry) + 1, 0, in.height() - 1);
        float* d = dst + row * stride;
        for (std::int64_t i = 0; i < r.width(); ++i) {
            const double u = (double(r.x0 + i) + 0.5 - m.tx) / m.sx - double(in.x0) - 0.5;
            const double k = std::floor(u);
            const float fx = float(u - k);
            const std::int64_t k0 = std::clamp<std::int64_t>(std::int64_t(k), 0, in.width() - 1);
            const std::int64_t k1 = std::clamp<std::int64_t>(std::int64_t(k) + 1, 0, in.width() - 1);
            for (int c = 0; c < 4; ++c) {
                const float top = buf[r0 * bs + k0 * 4 + c] + (buf[r0 * bs + k1 * 4 + c] - buf[r0 * bs + k0 * 4 + c]) * fx;
                const float bot = buf[r1 * bs + k0 * 4 + c] + (buf[r1 * bs + k1 * 4 + c] - buf[r1 * bs + k0 * 4 + c]) * fx;
                const float v = w * (top + (bot - top) * fy);
                d[i * 4 + c] = mode.accumulate ? d[i * 4 + c] + v : v;
            }
        }
    }
}

// ---- crop and clamp -------------------------------------------------------------------------

void evalCrop(const CropNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    const Rect e = n.extent;
    const bool aligned = e.x == std::floor(e.x) && e.y == std::floor(e.y) && e.maxX() == std::floor(e.maxX()) &&
                         e.maxY() == std::floor(e.maxY());
    if (aligned) {
        evaluate(*n.input, r, dst, stride, mode);
        return;
    }
    // A fractional edge keeps the covered part of its pixels.
    Scratch::Mark mark(Scratch::local());
    float* buf = evaluateToScratch(*n.input, r);
    const std::ptrdiff_t bs = r.width() * 4;
    for (std::int64_t row = 0; row < r.height(); ++row) {
        const double cy = coverage(double(r.y1 - 1 - row), e.y, e.maxY());
        float* b = buf + row * bs;
        for (std::int64_t i = 0; i < r.width(); ++i) {
            const float cov = float(cy * coverage(double(r.x0 + i), e.x, e.maxX()));
            for (int c = 0; c < 4; ++c) b[i * 4 + c] *= cov;
        }
    }
    writeRegion(dst, stride, buf, bs, r, mode);
}

void evalClamp(const ClampNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    Scratch::Mark mark(Scratch::local());
    const Region in = roundOut(n.inner);
    const auto cx = [&](std::int64_t x) { return std::clamp(x, in.x0, in.x1 - 1); };
    const auto cy = [&](std::int64_t y) { return std::clamp(y, in.y0, in.y1 - 1); };
    const Region need{cx(r.x0), cy(r.y0), cx(r.x1 - 1) + 1, cy(r.y1 - 1) + 1};
    const float* buf = evaluateToScratch(*n.input, need);
    const std::ptrdiff_t bs = need.width() * 4;
    const float w = mode.weight;
    for (std::int64_t row = 0; row < r.height(); ++row) {
        const std::int64_t y = cy(r.y1 - 1 - row);
        const float* b = buf + (need.y1 - 1 - y) * bs;
        float* d = dst + row * stride;
        for (std::int64_t i = 0; i < r.width(); ++i) {
            const float* p = b + (cx(r.x0 + i) - need.x0) * 4;
            for (int c = 0; c < 4; ++c) d[i * 4 + c] = (mode.accumulate ? d[i * 4 + c] : 0.0f) + w * p[c];
        }
    }
}

// ---- blur ---------------------------------------------------------------------------------------

std::vector<float> gaussianKernel(double sigma) {
    const int radius = std::max(1, int(std::ceil(4 * sigma)));
    std::vector<float> k(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        // Integrated over each pixel, so small sigmas stay true to the continuous Gaussian.
        const double a = (i - 0.5) / (sigma * std::sqrt(2.0)), b = (i + 0.5) / (sigma * std::sqrt(2.0));
        const double v = 0.5 * (std::erf(b) - std::erf(a));
        k[std::size_t(i + radius)] = float(v);
        sum += v;
    }
    for (float& v : k) v = float(v / sum);
    return k;
}

/// Separable convolution of a w x h float BGRA buffer in place, zero beyond
/// its edges; rows are spread with `parallel`.
void convolve(std::vector<float>& img, std::int64_t w, std::int64_t h, double sigma, const ParallelRows& parallel) {
    const std::vector<float> k = gaussianKernel(sigma);
    const std::int64_t rad = std::int64_t(k.size() / 2);
    constexpr int rowsPerBand = 16;
    const int bands = int((h + rowsPerBand - 1) / rowsPerBand);
    // Horizontal, into a copy with `rad` empty rows above and below for the vertical pass.
    std::vector<float> padded(std::size_t(h + 2 * rad) * std::size_t(w) * 4, 0.0f);
    parallel(bands, [&](int band) {
        std::vector<float> line(std::size_t(w + 2 * rad) * 4, 0.0f);
        for (std::int64_t y = band * rowsPerBand; y < std::min<std::int64_t>(h, (band + 1) * rowsPerBand); ++y) {
            std::memcpy(line.data() + rad * 4, img.data() + y * w * 4, std::size_t(w) * 4 * sizeof(float));
            float* out = padded.data() + (y + rad) * w * 4;
            for (std::int64_t x = 0; x < w; ++x) {
                float acc[4] = {0, 0, 0, 0};
                const float* l = line.data() + x * 4;
                for (std::size_t t = 0; t < k.size(); ++t)
                    for (int c = 0; c < 4; ++c) acc[c] += k[t] * l[t * 4 + c];
                for (int c = 0; c < 4; ++c) out[x * 4 + c] = acc[c];
            }
        }
    });
    // Vertical, whole rows at a time so the inner loop runs along memory.
    parallel(bands, [&](int band) {
        for (std::int64_t y = band * rowsPerBand; y < std::min<std::int64_t>(h, (band + 1) * rowsPerBand); ++y) {
            float* out = img.data() + y * w * 4;
            std::fill(out, out + w * 4, 0.0f);
            for (std::size_t t = 0; t < k.size(); ++t) {
                const float kt = k[t];
                const float* src = padded.data() + (y + std::int64_t(t)) * w * 4;
                for (std::int64_t i = 0; i < w * 4; ++i) out[i] += kt * src[i];
            }
        }
    });
}

void serially(int count, const std::function<void(int)>& body) {
    for (int i = 0; i < count; ++i) body(i);
}

}  // namespace

std::shared_ptr<const BlurGrid> makeBlurGrid(const BlurNode& n, const Region& r, const ParallelRows& parallel) {
    const double sigma = n.sigma;
    auto grid = std::make_shared<BlurGrid>();
    // Large sigmas run on a grid reduced by d: box-average down, blur with the
    // remaining sigma, bilinear up. Box (d^2/12) and tent (d^2/6) variances are
    // taken off the blur so the total stays sigma^2.
    const std::int64_t d = sigma >= 8 ? std::int64_t(std::floor(sigma / 4)) : 1;
    const std::int64_t margin = std::int64_t(std::ceil(4 * sigma)) + 2 * d + 2;
    grid->covers = r;
    grid->big = {r.x0 - margin, r.y0 - margin, r.x1 + margin, r.y1 + margin};
    grid->d = d;
    grid->lw = (grid->big.width() + d - 1) / d;
    grid->lh = (grid->big.height() + d - 1) / d;
    const Region big = grid->big;
    const std::int64_t lw = grid->lw;
    grid->low.assign(std::size_t(grid->lw * grid->lh * 4), 0.0f);
    // Evaluate the input strip by strip (d rows each) so only the reduced grid is kept.
    parallel(int(grid->lh), [&](int ly) {
        Scratch::Mark mark(Scratch::local());
        const std::int64_t top = big.y1 - ly * d;
        const Region strip{big.x0, std::max(big.y0, top - d), big.x1, top};
        const float* buf = evaluateToScratch(*n.input, strip);
        float* out = grid->low.data() + ly * lw * 4;
        for (std::int64_t row = 0; row < strip.height(); ++row) {
            const float* b = buf + row * strip.width() * 4;
            for (std::int64_t lx = 0; lx < lw; ++lx) {
                const std::int64_t x1 = std::min(strip.width(), (lx + 1) * d);
                for (std::int64_t x = lx * d; x < x1; ++x)
                    for (int c = 0; c < 4; ++c) out[lx * 4 + c] += b[x * 4 + c];
            }
        }
        for (std::int64_t lx = 0; lx < lw; ++lx) {
            const std::int64_t cw = std::min(d, strip.width() - lx * d);
            const float inv = 1.0f / float(cw * strip.height());
            for (int c = 0; c < 4; ++c) out[lx * 4 + c] *= inv;
        }
    });
    const double dd = double(d);
    const double lowSigma = d == 1 ? sigma : std::sqrt(std::max(sigma * sigma / (dd * dd) - 0.25, 0.25));
    convolve(grid->low, grid->lw, grid->lh, lowSigma, parallel);
    return grid;
}

namespace {

void sampleBlurGrid(const BlurGrid& g, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    Scratch& scratch = Scratch::local();
    Scratch::Mark mark(scratch);
    const std::int64_t d = g.d, lw = g.lw, lh = g.lh, cols = r.width();
    // Grid coordinate of pixel p (from the grid's left edge): (p + 0.5) / d - 0.5
    // = (2p + 1 - d) / 2d, so index and fraction come from integers exactly.
    const auto floorDiv = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    auto* k0 = reinterpret_cast<std::int32_t*>(scratch.floats(std::size_t(cols)));
    float* fx = scratch.floats(std::size_t(cols));
    for (std::int64_t i = 0; i < cols; ++i) {
        const std::int64_t num = 2 * (r.x0 + i - g.big.x0) + 1 - d;
        const std::int64_t k = floorDiv(num, 2 * d);
        fx[i] = float(num - k * 2 * d) / float(2 * d);
        k0[i] = std::int32_t(std::clamp<std::int64_t>(k, 0, lw - 2 >= 0 ? lw - 2 : 0));
        if (k < 0) fx[i] = 0;
        if (k > lw - 2) fx[i] = lw >= 2 ? 1.0f : 0.0f;
    }
    float* line = scratch.floats(std::size_t(lw + 1) * 4);
    const float w = mode.weight;
    for (std::int64_t row = 0; row < r.height(); ++row) {
        // Vertical first, on the short grid row; then per pixel a horizontal lerp.
        const std::int64_t p = g.big.y1 - 1 - (r.y1 - 1 - row);  // pixel rows from the grid's top
        const std::int64_t num = 2 * p + 1 - d;
        const std::int64_t v = floorDiv(num, 2 * d);
        const float fy = float(num - v * 2 * d) / float(2 * d);
        const std::int64_t r0 = std::clamp<std::int64_t>(v, 0, lh - 1), r1 = std::clamp<std::int64_t>(v + 1, 0, lh - 1);
        const float* a = g.low.data() + r0 * lw * 4;
        const float* b = g.low.data() + r1 * lw * 4;
        for (std::int64_t i = 0; i < lw * 4; ++i) line[i] = w * (a[i] + (b[i] - a[i]) * fy);
        for (int c = 0; c < 4; ++c) line[lw * 4 + c] = line[(lw - 1) * 4 + c];
        float* o = dst + row * stride;
        for (std::int64_t i = 0; i < cols; ++i) {
            const float* t = line + std::ptrdiff_t(k0[i]) * 4;
            for (int c = 0; c < 4; ++c) {
                const float val = t[c] + (t[c + 4] - t[c]) * fx[i];
                o[i * 4 + c] = mode.accumulate ? o[i * 4 + c] + val : val;
            }
        }
    }
}

void evalBlur(const BlurNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    if (currentContext)
        for (const auto& [node, grid] : currentContext->blurs)
            if (node == &n && intersect(grid->covers, r).width() == r.width() &&
                intersect(grid->covers, r).height() == r.height()) {
                sampleBlurGrid(*grid, r, dst, stride, mode);
                return;
            }
    sampleBlurGrid(*makeBlurGrid(n, r, serially), r, dst, stride, mode);
}

// ---- compositing ------------------------------------------------------------------------------------

/// dst = fg + dst * (1 - fg.alpha) over one region, fg scaled by `w` (dst already carries `w`).
__attribute__((target_clones("avx2", "default"))) void overRow(float* __restrict d, const float* __restrict f,
                                                               std::int64_t n, float w) {
    for (std::int64_t i = 0; i < n; ++i) {
        const float k = 1.0f - f[i * 4 + 3];
        for (int c = 0; c < 4; ++c) d[i * 4 + c] = w * f[i * 4 + c] + d[i * 4 + c] * k;
    }
}

void evalOver(const OverNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    const Region fr = intersect(r, roundOut(n.foreground->extent));
    if (fr.isEmpty()) {
        evaluate(*n.background, r, dst, stride, mode);
        return;
    }
    Scratch::Mark mark(Scratch::local());
    if (!mode.accumulate) {
        evaluate(*n.background, r, dst, stride, mode);
        const float* f = evaluateToScratch(*n.foreground, fr);
        float* d = at(dst, stride, r, fr);
        for (std::int64_t row = 0; row < fr.height(); ++row)
            overRow(d + row * stride, f + row * fr.width() * 4, fr.width(), mode.weight);
        return;
    }
    // Accumulating: the background alone goes straight into dst around the
    // foreground; only the overlap is composed in scratch first.
    const Region parts[4] = {
        {r.x0, fr.y1, r.x1, r.y1}, {r.x0, r.y0, r.x1, fr.y0}, {r.x0, fr.y0, fr.x0, fr.y1}, {fr.x1, fr.y0, r.x1, fr.y1}};
    for (const Region& p : parts)
        if (!p.isEmpty()) evaluate(*n.background, p, at(dst, stride, r, p), stride, mode);
    float* b = evaluateToScratch(*n.background, fr);
    const float* f = evaluateToScratch(*n.foreground, fr);
    for (std::int64_t row = 0; row < fr.height(); ++row) overRow(b + row * fr.width() * 4, f + row * fr.width() * 4, fr.width(), 1.0f);
    writeRegion(at(dst, stride, r, fr), stride, b, fr.width() * 4, fr, mode);
}

void evalSum(const SumNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    bool first = true;
    for (const auto& t : n.terms) {
        evaluate(*t.node, r, dst, stride, {mode.weight * t.weight, mode.accumulate || !first});
        first = false;
    }
}

__attribute__((target_clones("avx2", "default"))) void blendRow(float* __restrict d, const float* __restrict in,
                                                                const float* __restrict m, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
        const float a = m[i * 4 + 3];
        for (int c = 0; c < 4; ++c) d[i * 4 + c] += (in[i * 4 + c] - d[i * 4 + c]) * a;
    }
}

void blendGeneral(const BlendNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    Scratch::Mark mark(Scratch::local());
    float* out = dst;
    std::ptrdiff_t os = stride;
    if (mode.accumulate || mode.weight != 1.0f) {
        out = Scratch::local().floats(std::size_t(r.width()) * r.height() * 4);
        os = r.width() * 4;
    }
    evaluate(*n.background, r, out, os, {});
    const Region mr = intersect(r, roundOut(n.mask->extent));
    if (!mr.isEmpty()) {
        const float* m = evaluateToScratch(*n.mask, mr);
        const float* in = evaluateToScratch(*n.input, mr);
        float* o = at(out, os, r, mr);
        for (std::int64_t row = 0; row < mr.height(); ++row)
            blendRow(o + row * os, in + row * mr.width() * 4, m + row * mr.width() * 4, mr.width());
    }
    if (out != dst) writeRegion(dst, stride, out, os, r, mode);
}

/// Whole pixels that an opaque rounded-rectangle mask covers completely: its
/// full width between the corner arcs. Empty for any other mask.
Region opaqueMaskCore(const Node& mask) {
    if (mask.kind != Kind::roundRect) return {};
    const auto& rr = static_cast<const RoundRectNode&>(mask);
    if (rr.color.a != 1.0f) return {};
    const Rect& b = rr.rect;
    return {std::int64_t(std::ceil(b.x)), std::int64_t(std::ceil(b.y + rr.radius)), std::int64_t(std::floor(b.maxX())),
            std::int64_t(std::floor(b.maxY() - rr.radius))};
}

void evalBlend(const BlendNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    // Where the mask is fully opaque the result is the input alone: the
    // background and the mask need no evaluation there (most of a frame).
    const Region core = intersect(r, opaqueMaskCore(*n.mask));
    if (core.isEmpty()) {
        blendGeneral(n, r, dst, stride, mode);
        return;
    }
    evaluate(*n.input, core, at(dst, stride, r, core), stride, mode);
    const Region parts[4] = {{r.x0, core.y1, r.x1, r.y1},
                             {r.x0, r.y0, r.x1, core.y0},
                             {r.x0, core.y0, core.x0, core.y1},
                             {core.x1, core.y0, r.x1, core.y1}};
    for (const Region& p : parts)
        if (!p.isEmpty()) blendGeneral(n, p, at(dst, stride, r, p), stride, mode);
}

}  // namespace

RenderContext::Scope::Scope(const RenderContext* context) : previous_(currentContext) { currentContext = context; }
RenderContext::Scope::~Scope() { currentContext = previous_; }

Region roundOut(const Rect& rect) {
    if (rect.isEmpty()) return {};
    const auto lo = [](double v) { return std::int64_t(std::floor(std::clamp(v, -limit, limit))); };
    const auto hi = [](double v) { return std::int64_t(std::ceil(std::clamp(v, -limit, limit))); };
    return {lo(rect.minX()), lo(rect.minY()), hi(rect.maxX()), hi(rect.maxY())};
}

void evaluate(const Node& node, const Region& region, float* dst, std::ptrdiff_t stride, Mode mode) {
    if (region.isEmpty()) return;
    const Region inside = intersect(region, roundOut(node.extent));
    if (!mode.accumulate && (inside.isEmpty() || inside.x0 != region.x0 || inside.x1 != region.x1 ||
                             inside.y0 != region.y0 || inside.y1 != region.y1)) {
        if (inside.isEmpty()) {
            zeroRegion(dst, stride, region);
            return;
        }
        const Region parts[4] = {{region.x0, inside.y1, region.x1, region.y1},
                                 {region.x0, region.y0, region.x1, inside.y0},
                                 {region.x0, inside.y0, inside.x0, inside.y1},
                                 {inside.x1, inside.y0, region.x1, inside.y1}};
        for (const Region& p : parts)
            if (!p.isEmpty()) zeroRegion(at(dst, stride, region, p), stride, p);
    }
    if (inside.isEmpty()) return;
    float* d = at(dst, stride, region, inside);
    switch (node.kind) {
    case Kind::empty:
        if (!mode.accumulate) zeroRegion(d, stride, inside);
        break;
    case Kind::bitmap:
    case Kind::yuv: {
        // A source on its own is its identity placement.
        SampleNode s;
        s.source = std::shared_ptr<const SourceNode>(std::shared_ptr<const SourceNode>{},
                                                     static_cast<const SourceNode*>(&node));
        s.extent = node.extent;
        evalSample(s, inside, d, stride, mode);
        break;
    }
    case Kind::color: evalColor(static_cast<const ColorNode&>(node), inside, d, stride, mode); break;
    case Kind::gradient: evalGradient(static_cast<const GradientNode&>(node), inside, d, stride, mode); break;
    case Kind::roundRect: evalRoundRect(static_cast<const RoundRectNode&>(node), inside, d, stride, mode); break;
    case Kind::sample: evalSample(static_cast<const SampleNode&>(node), inside, d, stride, mode); break;
    case Kind::transform: evalTransform(static_cast<const TransformNode&>(node), inside, d, stride, mode); break;
    case Kind::crop: evalCrop(static_cast<const CropNode&>(node), inside, d, stride, mode); break;
    case Kind::clamp: evalClamp(static_cast<const ClampNode&>(node), inside, d, stride, mode); break;
    case Kind::blur: evalBlur(static_cast<const BlurNode&>(node), inside, d, stride, mode); break;
    case Kind::over: evalOver(static_cast<const OverNode&>(node), inside, d, stride, mode); break;
    case Kind::sum: evalSum(static_cast<const SumNode&>(node), inside, d, stride, mode); break;
    case Kind::blend: evalBlend(static_cast<const BlendNode&>(node), inside, d, stride, mode); break;
    }
}

// ---- mip levels ---------------------------------------------------------------------------------------

namespace {

#if defined(RW_HAVE_AVX2_PATHS)
/// The first output pixels of a `halveRows` row, eight a step, while both
/// source columns lie inside (x < pairs); returns how many it made. Same
/// integer sums and rounding as the plain loop.
__attribute__((target("avx2"))) int halveRowAVX2(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                                 int pairs, std::uint8_t* __restrict o) {
    // Channel c of the two source pixels side by side, so one multiply-add of
    // byte pairs sums them: per 128-bit lane, source pixels 0..3 -> outputs 0, 1.
    const __m256i order = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7,
                                           8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
    const auto pairSums = [&](const std::uint8_t* p) __attribute__((target("avx2"))) {
        return _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), order),
                                    ones);
    };
    int x = 0;
    for (; x + 8 <= pairs; x += 8) {
        const __m256i s0 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(pairSums(a + x * 8), pairSums(b + x * 8)), two), 2);
        const __m256i s1 =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(pairSums(a + x * 8 + 32), pairSums(b + x * 8 + 32)), two), 2);
        // Lanes hold outputs (0 1 4 5) and (2 3 6 7) after packing: put the quarters back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(s0, s1), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + x * 4), packed);
    }
    return x;
}
#endif

void halveRows(const std::uint8_t* src, std::ptrdiff_t stride, int w, int h, Level& out, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* a = src + std::ptrdiff_t(2 * y) * stride;
        const std::uint8_t* b = src + std::ptrdiff_t(std::min(2 * y + 1, h - 1)) * stride;
        std::uint8_t* o = out.pixels.data() + std::size_t(y) * out.width * 4;
        int start = 0;
#if defined(RW_HAVE_AVX2_PATHS)
        if (useAVX2()) start = halveRowAVX2(a, b, w / 2, o);
#endif
        for (int x = start; x < out.width; ++x) {
            const int x0 = 2 * x * 4, x1 = std::min(2 * x + 1, w - 1) * 4;
            for (int c = 0; c < 4; ++c) o[x * 4 + c] = std::uint8_t((a[x0 + c] + a[x1 + c] + b[x0 + c] + b[x1 + c] + 2) >> 2);
        }
    }
}

void halveYUVRows(const YUVNode& n, Level& out, int y0, int y1) {
    // Level 1 of a 4:2:0 frame matches the chroma grid: each 2 x 2 luma block has its own chroma sample.
    const YUVCoefficients co = coefficients(n);
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* ya = n.planes[0] + std::ptrdiff_t(2 * y) * n.strides[0];
        const std::uint8_t* yb = n.planes[0] + std::ptrdiff_t(std::min(2 * y + 1, n.height - 1)) * n.strides[0];
        const std::uint8_t* u = n.planes[1] + std::ptrdiff_t(y) * n.strides[1];
        const std::uint8_t* v = n.planes[2] + std::ptrdiff_t(y) * n.strides[2];
        std::uint8_t* o = out.pixels.data() + std::size_t(y) * out.width * 4;
        for (int x = 0; x < out.width; ++x) {
            const int x0 = 2 * x, x1 = std::min(2 * x + 1, n.width - 1);
            const float yv = ((ya[x0] + ya[x1] + yb[x0] + yb[x1]) * 0.25f - co.yOffset) * co.yScale;
            const float uu = (float(u[x]) - 128.0f) * co.cScale, vv = (float(v[x]) - 128.0f) * co.cScale;
            const float rgb[3] = {yv + co.bCb * uu, yv + co.gCb * uu + co.gCr * vv, yv + co.rCr * vv};
            for (int c = 0; c < 3; ++c) o[x * 4 + c] = std::uint8_t(std::clamp(rgb[c], 0.0f, 1.0f) * 255.0f + 0.5f);
            o[x * 4 + 3] = 255;
        }
    }
}

}  // namespace

namespace {

/// Values already within 0...255, rounded to bytes.
__attribute__((target_clones("avx2", "default"))) void roundToBytes(const float* __restrict src,
                                                                    std::uint8_t* __restrict dst, std::int64_t n) {
    std::int64_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_cvtps_epi32(_mm_loadu_ps(src + i)), b = _mm_cvtps_epi32(_mm_loadu_ps(src + i + 4));
        const __m128i c = _mm_cvtps_epi32(_mm_loadu_ps(src + i + 8)), d = _mm_cvtps_epi32(_mm_loadu_ps(src + i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
#endif
    for (; i < n; ++i) dst[i] = std::uint8_t(std::lrint(std::clamp(src[i], 0.0f, 255.0f)));
}

/// Per-frame pixel buffers (mip levels and conversions of decoded frames)
/// come back here when their frame is gone, so a stream of frames reuses a
/// few buffers instead of mapping fresh memory for each.
class LevelBuffers {
public:
    static std::shared_ptr<Level> make(int width, int height) {
        static LevelBuffers& pool = *new LevelBuffers;  // never destroyed: frames may outlive static destruction
        const std::size_t size = std::size_t(width) * height * 4;
        std::vector<std::uint8_t> pixels;
        {
            std::lock_guard lock(pool.mutex_);
            for (auto it = pool.free_.begin(); it != pool.free_.end(); ++it)
                if (it->capacity() >= size) {
                    pixels = std::move(*it);
                    pool.free_.erase(it);
                    break;
                }
        }
        pixels.resize(size);
        auto* level = new Level{width, height, std::move(pixels)};
        return std::shared_ptr<Level>(level, [](Level* l) {
            {
                std::lock_guard lock(pool.mutex_);
                if (pool.free_.size() < kept) pool.free_.push_back(std::move(l->pixels));
            }
            delete l;
        });
    }

private:
    static constexpr std::size_t kept = 6;
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> free_;
};

}  // namespace

std::shared_ptr<Level> newLevel(int width, int height) { return LevelBuffers::make(width, height); }

void makeConverted(const YUVNode& source, const ParallelRows& parallel) {
    std::lock_guard lock(source.levelMutex);
    if (source.converted) return;
    const std::shared_ptr<Level> out = newLevel(source.width, source.height);
    const YUVCoefficients co = coefficients(source);
    constexpr int rowsPerBand = 16;
    const int bands = (source.height + rowsPerBand - 1) / rowsPerBand;
    parallel(bands, [&](int band) {
        Scratch::Mark mark(Scratch::local());
        const std::int64_t w = source.width;
        float* y = Scratch::local().floats(std::size_t(w + 2));
        float* u = Scratch::local().floats(std::size_t(2 * w + 8));
        float* v = Scratch::local().floats(std::size_t(2 * w + 8));
        float* bgra = Scratch::local().floats(std::size_t(w) * 4);
        for (int row = band * rowsPerBand; row < std::min(source.height, (band + 1) * rowsPerBand); ++row) {
            yuvRow(source, co, double(row), 0, w - 1, y, u, v);
            yuvToBGRA(y + 1, u + 1, v + 1, w, co, 255.0f, bgra);
            std::uint8_t* o = out->pixels.data() + std::size_t(row) * std::size_t(w) * 4;
            roundToBytes(bgra, o, w * 4);
        }
    });
    source.converted = out;
}

int levelFor(const SampleNode& n) {
    int level = 0;
    int w = n.source->width, h = n.source->height;
    double s = std::min(n.map.sx, n.map.sy);
    while (s < 0.5 && (w > 1 || h > 1)) {
        s *= 2;
        ++level;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return level;
}

void makeLevels(const SourceNode& source, int level, const ParallelRows& parallel) {
    std::lock_guard lock(source.levelMutex);
    auto& levels = source.levels;
    while (int(levels.size()) < level) {
        const Level* prev = levels.empty() ? nullptr : levels.back().get();
        const int w = prev ? prev->width : source.width, h = prev ? prev->height : source.height;
        const std::shared_ptr<Level> next = newLevel((w + 1) / 2, (h + 1) / 2);
        constexpr int rowsPerBand = 32;
        const int bands = (next->height + rowsPerBand - 1) / rowsPerBand;
        Level& out = *next;
        parallel(bands, [&](int band) {
            const int y0 = band * rowsPerBand, y1 = std::min(out.height, y0 + rowsPerBand);
            if (prev) {
                halveRows(prev->pixels.data(), std::ptrdiff_t(prev->width) * 4, prev->width, prev->height, out, y0, y1);
            } else if (source.kind == Kind::yuv) {
                halveYUVRows(static_cast<const YUVNode&>(source), out, y0, y1);
            } else {
                const auto& b = static_cast<const BitmapNode&>(source);
                halveRows(b.pixels, b.stride, b.width, b.height, out, y0, y1);
            }
        });
        levels.push_back(std::move(next));
    }
}

std::shared_ptr<const Level> mipLevel(const SourceNode& source, int level) {
    makeLevels(source, level, serially);
    std::lock_guard lock(source.levelMutex);
    return source.levels[std::size_t(level - 1)];
}

}  // namespace reelwright::imaging

/*
 * Turns rows of source pixels, either BGRA bytes or 4:2:0 planes, into weighted float BGRA, and
 * rows of bytes into half-size rows for mip levels. On the BGRA path, `verticalBGRA` mixes two
 * source rows into float texels, and `horizontal` then mixes neighbouring texels with the indices
 * and weights from `columnTable`. On the 4:2:0 path, `yuvRow` yields separate luma and chroma
 * values, which `yuvToBGRA` converts with the factors from `coefficients`. `roundToBytes` takes
 * floats back to bytes, while `halveRow` stays in integers throughout. The functions share no
 * mutable state; everything passes through the caller's buffers.
 */
#include "compose/SampleKernels.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "compose/SimdForm.h"

namespace reelwright::imaging::SampleKernels {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Loops written with AVX2 intrinsics: the compiler's own vectorisation of the
// byte-to-float widening takes two shuffles where one (vpmovzxbd from memory)
// does, and cannot pair output pixels.

/// Eight bytes as eight floats.
__attribute__((target("avx2"), always_inline)) inline __m256 widen(const std::uint8_t* p) {
    // The load takes exactly eight bytes, so widening the last eight values of a row does not read
    // past its end.
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

/// t[i] = wa * a[i] (+ wb * b[i] unless `single`), n values: the middle of
/// `verticalBGRA` with the same operations in the same order.
__attribute__((target("avx2"))) void blendRowsAVX2(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                                   float wa, float wb, bool single, std::int64_t n,
                                                   float* __restrict t) {
    const __m256 va = _mm256_set1_ps(wa), vb = _mm256_set1_ps(wb);
    std::int64_t i = 0;
    // With `single` set, row `b` is not read at all. The step of 16 values is four BGRA pixels,
    // and the plain loop after it finishes what is left.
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
    // Each product register holds one pixel's left texel in its low half and the right texel in
    // its high half. Selector 0x20 gathers the low halves of `p` and `q`, 0x31 the high halves, so
    // a single addition completes both pixels, with pixel i in the low half.
    for (; i + 2 <= n; i += 2) {
        const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(tmp + std::ptrdiff_t(idx[i]) * 4), _mm256_loadu_ps(wx + i * 8));
        const __m256 q =
            _mm256_mul_ps(_mm256_loadu_ps(tmp + std::ptrdiff_t(idx[i + 1]) * 4), _mm256_loadu_ps(wx + i * 8 + 8));
        __m256 v = _mm256_add_ps(_mm256_permute2f128_ps(p, q, 0x20), _mm256_permute2f128_ps(p, q, 0x31));
        // The old value of `d` is added last, after the two texel products are summed.
        // `horizontalSSE2` keeps the same order, and float addition gives different last bits if
        // it is regrouped.
        if constexpr (accumulate) v = _mm256_add_ps(v, _mm256_loadu_ps(d + i * 4));
        _mm256_storeu_ps(d + i * 4, v);
    }
    // An odd `n` leaves one pixel. It still loads two texels from `tmp` but writes only four
    // floats, so `d` needs no slack at its end.
    if (i < n) {
        const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(tmp + std::ptrdiff_t(idx[i]) * 4), _mm256_loadu_ps(wx + i * 8));
        __m128 v = _mm_add_ps(_mm256_castps256_ps128(p), _mm256_extractf128_ps(p, 1));
        if constexpr (accumulate) v = _mm_add_ps(v, _mm_loadu_ps(d + i * 4));
        _mm_storeu_ps(d + i * 4, v);
    }
}

/// The first output pixels of a `halveRow` row, eight a step, while both
/// source columns lie inside (x < pairs); returns how many it made. Same
/// integer sums and rounding as the plain loop.
__attribute__((target("avx2"))) int halveRowAVX2(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                                 int pairs, std::uint8_t* __restrict o) {
    // Channel c of the two source pixels side by side, so one multiply-add of
    // byte pairs sums them: per 128-bit lane, source pixels 0..3 -> outputs 0, 1.
    const __m256i order = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7,
                                           8, 12, 9, 13, 10, 14, 11, 15);
    // Multiplying by ones turns the multiply-add into a plain sum of byte pairs. A pair sums to at
    // most 510, and two rows plus the rounding 2 to at most 1022, so 16 bits cannot overflow.
    const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
    const auto pairSums = [&](const std::uint8_t* p) __attribute__((target("avx2"))) {
        return _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), order),
                                    ones);
    };
    int x = 0;
    // Eight outputs consume 16 source pixels, or 64 bytes of each row. Since `pairs` is w / 2 in
    // `halveRow`, the loads stay within the 4 x w bytes of a row.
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

void verticalBGRALoop(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, float fy, float scale,
                      int levelWidth, std::int64_t k0, std::int64_t count, float* __restrict tmp) {
    // Folding `scale` into both weights spares a multiplication per value; the two weights add up
    // to `scale`, apart from rounding.
    const float wa = (1 - fy) * scale, wb = fy * scale;
    std::int64_t j = 0;
    // Columns left of the level repeat texel 0. With k0 = -2, the slots 0 and 1 are filled here
    // and slot 2 is the first to hold a texel by its own column. This loop reads `b` even when
    // `fy` is 0, so `b` must point to a valid row regardless.
    for (; j < count && k0 + j < 0; ++j)
        for (int c = 0; c < 4; ++c) tmp[j * 4 + c] = wa * a[c] + wb * b[c];
    // First slot past the level's right edge. With k0 = 8, count = 5 and levelWidth = 10 it is 2:
    // slots 0 and 1 take texels 8 and 9, and slots 2 to 4 repeat texel 9. It can be zero or
    // negative when the whole span lies to the right, and then the middle part is skipped.
    const std::int64_t midEnd = std::min<std::int64_t>(count, levelWidth - k0);
    if (j < midEnd) {
        const std::uint8_t* pa = a + (k0 + j) * 4;
        const std::uint8_t* pb = b + (k0 + j) * 4;
        float* t = tmp + j * 4;
        // Counts single channel values, not pixels, because the middle treats all four channels
        // alike.
        const std::int64_t n = (midEnd - j) * 4;
        // With `fy` at 0 the second weight is 0 too, so leaving out its term gives the same values
        // and saves reading the second row.
        if (fy == 0.0f) {
#if defined(__x86_64__) || defined(__i386__)
            if (simd::avx2()) {
                blendRowsAVX2(pa, pb, wa, wb, true, n, t);
            } else
#endif
                for (std::int64_t i = 0; i < n; ++i) t[i] = wa * float(pa[i]);
        } else {
#if defined(__x86_64__) || defined(__i386__)
            if (simd::avx2()) {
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

// Luma is mixed vertically straight into its output slots. Chroma takes two steps: the two chroma
// rows are mixed into scratch at chroma resolution, then spread over the luma columns.
void yuvRowLoop(const YUVNode& n, const YUVCoefficients& co, double rowCoord, std::int64_t first, std::int64_t last,
                float* __restrict y, float* __restrict u, float* __restrict v) {
    // Chroma sizes round up, so an odd last luma column or row still has a chroma sample.
    const int w = n.width, h = n.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const auto clampRow = [](std::int64_t r, int size) { return std::clamp<std::int64_t>(r, 0, size - 1); };
    // Floor, not truncation, keeps the fraction from going negative above the frame. A `rowCoord`
    // of -0.25 gives ry = -1 and fy = 0.75; both rows then clamp to row 0, so the result is simply
    // row 0.
    const double ry = std::floor(rowCoord);
    const float fy = float(rowCoord - ry);
    const std::uint8_t* ya = n.planes[0] + clampRow(std::int64_t(ry), h) * n.strides[0];
    const std::uint8_t* yb = n.planes[0] + clampRow(std::int64_t(ry) + 1, h) * n.strides[0];
    const float yScale = co.yScale, yOffset = co.yOffset;
    // Columns are not clamped here, unlike rows, so `first` must be at least 0 and `last` below
    // the width. Only slots 1 to last - first + 1 of `y` are written.
    for (std::int64_t col = first; col <= last; ++col) {
        const float a = float(ya[col]), b = float(yb[col]);
        // The result may lie outside 0 ... 1 for codes beyond the nominal range; `yuvToBGRA`
        // clamps only after the matrix has been applied.
        y[col - first + 1] = (a + (b - a) * fy - yOffset) * yScale;
    }
    // Chroma rows sit between luma rows 2j and 2j + 1; chroma columns are
    // co-sited with even luma columns, odd columns take the mean of both neighbours.
    const double cRow = (rowCoord - 0.5) * 0.5;
    // A `rowCoord` of 0.5 falls exactly on chroma row 0. A `rowCoord` of 2 gives 0.75, a quarter
    // of chroma row 0 and three quarters of row 1.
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
    // The highest output slot written below is 2 x i1 - first + 2, which is at most last - first +
    // 2. Scratch starts one slot later, so spreading the chroma cannot overwrite samples still to
    // be read.
    float* cu = u + (last - first + 3);  // scratch behind the output slots (see verticalYUV)
    float* cv = v + (last - first + 3);
    // Sample i1 + 1 may lie past the plane. For a width of 4 and columns 0 ... 3, `count` is 3 but
    // only 2 samples exist, so the third repeats the second. At least one sample is inside as long
    // as `last` is within the frame.
    const std::int64_t inside = std::min<std::int64_t>(count, cw - i0);
    for (std::int64_t j = 0; j < inside; ++j) {
        const std::int64_t i = i0 + j;
        // Subtracting 128 centres chroma on zero, so a neutral sample contributes nothing to any
        // colour channel.
        cu[j] = (float(ua[i]) + (float(ub[i]) - float(ua[i])) * fc - 128.0f) * cScale;
        cv[j] = (float(va[i]) + (float(vb[i]) - float(va[i])) * fc - 128.0f) * cScale;
    }
    for (std::int64_t j = inside; j < count; ++j) cu[j] = cu[inside - 1], cv[j] = cv[inside - 1];
    // Luma column 2i takes chroma i; column 2i + 1 the mean of i and i + 1.
    const std::int64_t base = 2 * i0 - first + 1;  // slot of column 2 * i0: 0 or 1
    // The last sample serves only as a right-hand neighbour. With first = 3, i0 is 1 and `base` is
    // 0: slot 0 (column 2) takes sample 1, and slot 1 (column 3) the mean of samples 1 and 2.
    for (std::int64_t j = 0; j + 1 < count; ++j) {
        u[base + 2 * j] = cu[j];
        v[base + 2 * j] = cv[j];
        u[base + 2 * j + 1] = 0.5f * (cu[j] + cu[j + 1]);
        v[base + 2 * j + 1] = 0.5f * (cv[j] + cv[j + 1]);
    }
}

// Clamping comes before scaling, so with a non-negative `scale` no colour value exceeds the alpha,
// which is `scale` itself because these pixels are opaque. That keeps the output valid as
// premultiplied colour.
void yuvToBGRALoop(const float* __restrict y, const float* __restrict u, const float* __restrict v, std::int64_t count,
                   const YUVCoefficients& co, float scale, float* __restrict out) {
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
        // After the transpose the names no longer stand for channels: `b`, `g`, `r` and `a` hold
        // the complete pixels j, j + 1, j + 2 and j + 3.
        _mm_storeu_ps(out + j * 4, b);
        _mm_storeu_ps(out + j * 4 + 4, g);
        _mm_storeu_ps(out + j * 4 + 8, r);
        _mm_storeu_ps(out + j * 4 + 12, a);
    }
#endif
    // Finishes the last zero to three pixels, or does the whole row where SSE2 is absent.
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

/// One BGRA pixel per step: the two texels are neighbours in `tmp`, so a pixel
/// is two vector loads whatever the scale.
void horizontalSSE2(const float* __restrict tmp, const std::int32_t* __restrict idx, const float* __restrict w0,
                    const float* __restrict w1, std::int64_t n, float* __restrict d, bool accumulate) {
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

void columnTableLoop(double u0, double step, double highest, std::int64_t count, std::int32_t* __restrict idx,
                     float* __restrict w0, float* __restrict w1) {
    for (std::int64_t i = 0; i < count; ++i) {
        // Each coordinate is computed from `i` instead of by repeated addition, so rounding errors
        // do not build up along the row and no column depends on the one before. `highest` must
        // not be below -2, and must fit a 32-bit integer for the conversion that follows.
        const double u = std::clamp(u0 + step * double(i), -2.0, highest);
        // Floor by truncation: u >= -2, so adjust the negatives by one.
        const std::int32_t t = std::int32_t(u);
        // For u = -1.25 truncation gives -1, which is above u, so k becomes -2 and the weights
        // 0.25 and 0.75. For u = -1 exactly nothing is subtracted and the left texel gets the full
        // weight.
        const std::int32_t k = t - (u < double(t) ? 1 : 0);
        const float f = float(u - double(k));
        idx[i] = k;
        w0[i] = 1 - f;
        w1[i] = f;
    }
}

void roundToBytesLoop(const float* __restrict src, std::uint8_t* __restrict dst, std::int64_t n) {
    std::int64_t i = 0;
#if defined(__SSE2__)
    // The conversion follows the current rounding mode, as `lrint` does below; by default ties go
    // to even, so 2.5 becomes 2 and 3.5 becomes 4. The two packing steps saturate, which does the
    // work of the clamp in the plain loop.
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_cvtps_epi32(_mm_loadu_ps(src + i)), b = _mm_cvtps_epi32(_mm_loadu_ps(src + i + 4));
        const __m128i c = _mm_cvtps_epi32(_mm_loadu_ps(src + i + 8)), d = _mm_cvtps_epi32(_mm_loadu_ps(src + i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
#endif
    for (; i < n; ++i) dst[i] = std::uint8_t(std::lrint(std::clamp(src[i], 0.0f, 255.0f)));
}

}  // namespace

// `k0` may be negative and k0 + count may pass the level's width, but the level needs at least one
// column, since the edge texels are read from it.
void verticalBGRA(const std::uint8_t* a, const std::uint8_t* b, float fy, float scale, int levelWidth, std::int64_t k0,
                  std::int64_t count, float* tmp) {
    simd::run<verticalBGRALoop>(a, b, fy, scale, levelWidth, k0, count, tmp);
}

void yuvRow(const YUVNode& n, const YUVCoefficients& co, double rowCoord, std::int64_t first, std::int64_t last,
            float* y, float* u, float* v) {
    simd::run<yuvRowLoop>(n, co, rowCoord, first, last, y, u, v);
}

void yuvToBGRA(const float* y, const float* u, const float* v, std::int64_t count, const YUVCoefficients& co,
               float scale, float* out) {
    simd::run<yuvToBGRALoop>(y, u, v, count, co, scale, out);
}

// The AVX2 form reads only `wx` and the other form only `w0` and `w1`, so a caller must fill both
// layouts with the same weights. `idx` counts texels from `tmp` itself, whereas `verticalBGRA`
// puts column `k0` at the start of its output; that shift has to be accounted for before the call.
void horizontal(const float* tmp, const std::int32_t* idx, const float* w0, const float* w1, const float* wx,
                std::int64_t n, float* d, bool accumulate) {
#if defined(__x86_64__) || defined(__i386__)
    if (simd::avx2()) {
        if (accumulate)
            horizontalAVX2<true>(tmp, idx, wx, n, d);
        else
            horizontalAVX2<false>(tmp, idx, wx, n, d);
        return;
    }
#endif
    (void)wx;
    horizontalSSE2(tmp, idx, w0, w1, n, d, accumulate);
}

void columnTable(double u0, double step, double highest, std::int64_t count, std::int32_t* idx, float* w0,
                 float* w1) {
    simd::run<columnTableLoop>(u0, step, highest, count, idx, w0, w1);
}

void roundToBytes(const float* src, std::uint8_t* dst, std::int64_t n) { simd::run<roundToBytesLoop>(src, dst, n); }

void halveRow(const std::uint8_t* a, const std::uint8_t* b, int w, int outWidth, std::uint8_t* o) {
    int start = 0;
#if defined(__x86_64__) || defined(__i386__)
    // The wide form makes a multiple of eight pixels, bounded by w / 2 and not by `outWidth`, so
    // `o` needs room for w / 2 pixels. The plain loop carries on from there.
    if (simd::avx2()) start = halveRowAVX2(a, b, w / 2, o);
#endif
    for (int x = start; x < outWidth; ++x) {
        // Only the right column is clamped. For w = 5 and x = 2 both columns are 4, so the last
        // column counts twice. The left column needs 2 x < w, which limits `outWidth` to (w + 1) /
        // 2.
        const int x0 = 2 * x * 4, x1 = std::min(2 * x + 1, w - 1) * 4;
        // The added 2 rounds to nearest: 10, 11, 12 and 12 sum to 45, and 47 >> 2 gives 11 for a
        // mean of 11.25.
        for (int c = 0; c < 4; ++c) o[x * 4 + c] = std::uint8_t((a[x0 + c] + a[x1 + c] + b[x0 + c] + b[x1 + c] + 2) >> 2);
    }
}


// Derives the matrix from the red and blue luma weights alone, with green as the remainder to 1.
// Any matrix other than `bt709` takes the second pair of weights, and any range other than
// `limited` is treated as full.
YUVCoefficients coefficients(const YUVNode& n) {
    const double kr = n.matrix == YUVMatrix::bt709 ? 0.2126 : 0.299;
    const double kb = n.matrix == YUVMatrix::bt709 ? 0.0722 : 0.114;
    const double kg = 1 - kr - kb;
    YUVCoefficients c{};
    // Limited range maps luma codes 16 ... 235 to 0 ... 1 and chroma codes 16 ... 240 to -0.5 ...
    // 0.5: (235 - 16) / 219 is 1 and (240 - 128) / 224 is 0.5.
    if (n.range == YUVRange::limited) {
        c.yOffset = 16;
        c.yScale = float(1.0 / 219);
        c.cScale = float(1.0 / 224);
    } else {
        c.yOffset = 0;
        c.yScale = float(1.0 / 255);
        c.cScale = float(1.0 / 255);
    }
    // Red and blue each depend on one chroma difference; green follows by solving the luma sum for
    // it, hence the division by `kg`. For `bt709` this gives about 1.5748 for `rCr`, 1.8556 for
    // `bCb`, -0.1873 for `gCb` and -0.4681 for `gCr`.
    c.rCr = float(2 * (1 - kr));
    c.bCb = float(2 * (1 - kb));
    c.gCb = float(-2 * (1 - kb) * kb / kg);
    c.gCr = float(-2 * (1 - kr) * kr / kg);
    return c;
}

}  // namespace reelwright::imaging::SampleKernels

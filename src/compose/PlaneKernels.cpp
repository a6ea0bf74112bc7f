/*
 * Turns sampling axes into integer taps and runs the inner loops of plane composition on single
 * rows. Bytes are resampled horizontally into sixteenths of a code value, two such rows are mixed
 * vertically, an overlay may be laid on top, and the result is stored as bytes or summed and
 * averaged. Apart from horizontal, the dispatching kernels let the AVX2 form do whole blocks and
 * return how far it got, and the portable loop finishes the row. Both forms must use the same
 * arithmetic, or a picture would change with the processor and at block ends.
 */
#include "compose/PlaneKernels.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only compiles the AVX2 forms in. They carry their own target attribute, so the rest can be built
// for older processors, and avx2() decides at run time whether to call them.
#define RW_PLANE_AVX2 1
#endif

namespace reelwright::PlaneKernels {

namespace {

using simd::avx2;

/// The texel-centre coordinate clamped to the plane, split into a left texel
/// that always has a right neighbour and the fraction towards it.
struct Split {
    // From 0 to size - 2, so index + 1 can be read as well.
    int index;
    // From 0 to 1, with 1 itself reached at the far edge.
    double fraction;
};
// Needs a size of at least 2. For 10 texels, -0.3 becomes {0, 0.0} and 9.0 becomes {8, 1.0}: the
// last texel is the full right neighbour of the one before.
Split split(double u, int size) {
    u = std::clamp(u, 0.0, double(size - 1));  // NaN-free: callers pass finite axes
    const int k = std::min(int(u), size - 2);
    return {k, u - double(k)};
}

// x times w / 32768, rounded to nearest with halves going up: 3 x 0.5 gives 2, and -3 x 0.5 gives
// -1. This is exactly what _mm256_mulhrs_epi16 computes per lane.
std::int16_t mulRound(std::int32_t x, std::int32_t w) { return std::int16_t((x * w + 0x4000) >> 15); }

// ---- portable forms ----------------------------------------------------------------------------

void horizontalPortable(const std::uint8_t* row, const ColumnTaps& taps, int from, std::int16_t* out) {
    const int n = int(taps.index.size());
    for (int i = from; i < n; ++i) {
        const std::uint8_t* p = row + taps.index[std::size_t(i)];
        const std::uint8_t* w = taps.weights.data() + 2 * i;
        // The two weights add up to 64, so dropping 2 bits leaves sixteenths: a flat 200 gives 200
        // x 64 / 4 = 3200 = 200 x 16.
        out[i] = std::int16_t((int(p[0]) * int(w[0]) + int(p[1]) * int(w[1])) >> 2);
    }
}

#if defined(RW_PLANE_AVX2)

// ---- AVX2 forms: the same integer operations, sixteen lanes at a time --------------------------

/// Sixteen columns from two groups, one per 128-bit lane: each lane loads its
/// group's 16 bytes, picks each column's texel pair and mixes it by its byte
/// weights in one multiply-add.
__attribute__((target("avx2"))) void horizontalAVX2(const std::uint8_t* row, const ColumnTaps& taps, int g,
                                                    std::int16_t* out) {
    // Takes groups in pairs; a single group left over falls to the portable loop.
    for (; g + 2 <= taps.groupCount; g += 2) {
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + taps.groupStart[std::size_t(g)]))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + taps.groupStart[std::size_t(g + 1)])), 1);
        // The shuffle works within each 128-bit lane, which is why its indices are relative to the
        // group's own start. A group has 16 index bytes and 16 weight bytes, two per column.
        const __m256i pick = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps.groupShuffle.data() + 16 * g));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps.weights.data() + 16 * g));
        // The multiply-add reads the texels as unsigned and the weights as signed bytes. Weights
        // up to 64 fit, and a pair's sum of at most 255 x 64 = 16320 cannot saturate.
        const __m256i mixed = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, pick), w);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g), _mm256_srli_epi16(mixed, 2));
    }
    horizontalPortable(row, taps, 8 * g, out);
}

/// Sixteen samples of a[i] + (b[i] - a[i]) x w / 32768, rounded.
__attribute__((target("avx2"), always_inline)) inline __m256i mixRows(const std::int16_t* a, const std::int16_t* b,
                                                                      __m256i w) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    return _mm256_add_epi16(va, _mm256_mulhrs_epi16(_mm256_sub_epi16(vb, va), w));
}

// Returns the number of samples written, a multiple of 16; the caller must do the rest. The other
// AVX2 forms that return an int follow the same rule, the two storing ones in steps of 32.
__attribute__((target("avx2"))) int verticalAVX2(const std::int16_t* a, const std::int16_t* b, std::int16_t weight,
                                                 int n, std::int16_t* out) {
    const __m256i w = _mm256_set1_epi16(weight);
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), mixRows(a + i, b + i, w));
    return i;
}

__attribute__((target("avx2"))) int verticalAddAVX2(const std::int16_t* a, const std::int16_t* b, std::int16_t weight,
                                                    int n, std::uint16_t* sum) {
    const __m256i w = _mm256_set1_epi16(weight);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i* s = reinterpret_cast<__m256i*>(sum + i);
        _mm256_storeu_si256(s, _mm256_add_epi16(_mm256_loadu_si256(s), mixRows(a + i, b + i, w)));
    }
    return i;
}

__attribute__((target("avx2"))) int overAVX2(std::int16_t* row, const std::int16_t* color, const std::int16_t* keep,
                                             int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(color + i));
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), _mm256_add_epi16(c, _mm256_mulhrs_epi16(r, k)));
    }
    return i;
}

__attribute__((target("avx2"))) int addAVX2(const std::int16_t* row, std::uint16_t* sum, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + i), _mm256_add_epi16(s, r));
    }
    return i;
}

__attribute__((target("avx2"))) int storeAVX2(const std::int16_t* row, int n, std::uint8_t* out) {
    const __m256i half = _mm256_set1_epi16(8);
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i)), half), 4);
        const __m256i b = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i + 16)), half), 4);
        // Packing clamps to 0 ... 255 but works per lane, leaving the quarters in the order a, b,
        // a, b; the permutation puts both halves of a before those of b.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
    return i;
}

__attribute__((target("avx2"))) int storeMeanAVX2(const std::uint16_t* sum, std::uint16_t bias, std::uint16_t scale,
                                                  int n, std::uint8_t* out) {
    const __m256i vb = _mm256_set1_epi16(std::int16_t(bias)), vs = _mm256_set1_epi16(std::int16_t(scale));
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        // The high half of the 16 x 16 bit product is the shift by 16 of the portable form. Lanes
        // are unsigned here, as sums go beyond 32767.
        const __m256i a = _mm256_mulhi_epu16(
            _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + i)), vb), vs);
        const __m256i b = _mm256_mulhi_epu16(
            _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + i + 16)), vb), vs);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
    return i;
}

#endif

}  // namespace

// Made once per layer and plane and then used for each row. Index and weights exist for every
// column; groups cover only a leading stretch that the wide loads can handle.
ColumnTaps columnTaps(Axis axis, int count, int sourceSize) {
    ColumnTaps taps;
    const std::size_t n = std::size_t(std::max(count, 0));
    taps.index.resize(n);
    taps.weights.resize(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const Split s = split(axis.origin + axis.step * double(i), sourceSize);
        // Rounded to 64ths: a fraction of 0.25 gives the weights 48 and 16, and a fraction of 1
        // gives 0 and 64.
        const int w = int(s.fraction * 64.0 + 0.5);
        taps.index[i] = s.index;
        taps.weights[2 * i] = std::uint8_t(64 - w);
        taps.weights[2 * i + 1] = std::uint8_t(w);
    }
    // Groups of eight columns whose texels fit one 16-byte load inside the row.
    for (std::size_t g = 0; 8 * g + 8 <= n; ++g) {
        const std::int32_t start = taps.index[8 * g];
        // The first column's texel is taken as the lowest, so a mirrored axis soon ends the
        // grouping. At a step of 2 the texels 0, 2 ... 14 just fit, the last pair being bytes 14
        // and 15.
        const auto inside = [&](std::int32_t k) { return k >= start && k + 1 - start <= 15; };
        // The first group that fails ends the search, because horizontalAVX2 passes everything
        // after its last group to the portable loop and could not skip a gap. The size test keeps
        // the 16-byte load inside the row: with 100 texels, a group may start at 84 at the latest.
        if (start + 16 > sourceSize || !std::all_of(taps.index.begin() + std::ptrdiff_t(8 * g),
                                                    taps.index.begin() + std::ptrdiff_t(8 * g + 8), inside))
            break;
        taps.groupStart.push_back(start);
        taps.groupShuffle.reserve(2 * n);
        for (std::size_t j = 0; j < 8; ++j) {
            const auto k = std::uint8_t(taps.index[8 * g + j] - start);
            taps.groupShuffle.push_back(k);
            taps.groupShuffle.push_back(std::uint8_t(k + 1));
        }
        ++taps.groupCount;
    }
    return taps;
}

RowTap rowTap(Axis axis, int i, int sourceSize) {
    const Split s = split(axis.origin + axis.step * double(i), sourceSize);
    // A fraction of 1 would be 32768 and overflow, so it is capped. Differences of up to 4080
    // still come through the rounded multiply whole, and the last source row is reproduced
    // exactly.
    return {s.index, std::int16_t(std::min(32767, int(s.fraction * 32768.0 + 0.5)))};
}

void horizontal(const std::uint8_t* row, const ColumnTaps& taps, std::int16_t* out) {
#if defined(RW_PLANE_AVX2)
    if (avx2()) return horizontalAVX2(row, taps, 0, out);
#endif
    horizontalPortable(row, taps, 0, out);
}

void vertical(const std::int16_t* a, const std::int16_t* b, std::int16_t weight, int n, std::int16_t* out) {
    int i = 0;
#if defined(RW_PLANE_AVX2)
    if (avx2()) i = verticalAVX2(a, b, weight, n, out);
#endif
    for (; i < n; ++i) out[i] = std::int16_t(a[i] + mulRound(b[i] - a[i], weight));
}

// The same as vertical followed by add, in one pass and without a row in between. The sum must
// have been cleared before the first layer.
void verticalAdd(const std::int16_t* a, const std::int16_t* b, std::int16_t weight, int n, std::uint16_t* sum) {
    int i = 0;
#if defined(RW_PLANE_AVX2)
    if (avx2()) i = verticalAddAVX2(a, b, weight, n, sum);
#endif
    for (; i < n; ++i) sum[i] = std::uint16_t(sum[i] + std::uint16_t(a[i] + mulRound(b[i] - a[i], weight)));
}

void over(std::int16_t* row, const std::int16_t* color, const std::int16_t* keep, int n) {
    int i = 0;
#if defined(RW_PLANE_AVX2)
    if (avx2()) i = overAVX2(row, color, keep, n);
#endif
    // The colour already contains its alpha, so only the row is scaled. A row at 1600 with keep
    // 16384 and colour 800 gives 800 + 800 = 1600.
    for (; i < n; ++i) row[i] = std::int16_t(color[i] + mulRound(row[i], keep[i]));
}

void add(const std::int16_t* row, std::uint16_t* sum, int n) {
    int i = 0;
#if defined(RW_PLANE_AVX2)
    if (avx2()) i = addAVX2(row, sum, n);
#endif
    for (; i < n; ++i) sum[i] = std::uint16_t(sum[i] + std::uint16_t(row[i]));
}

void store(const std::int16_t* row, int n, std::uint8_t* out) {
    int i = 0;
#if defined(RW_PLANE_AVX2)
    if (avx2()) i = storeAVX2(row, n, out);
#endif
    // Adding 8 rounds to the nearest code value: 1607 becomes 100 and 1608 becomes 101.
    for (; i < n; ++i) out[i] = std::uint8_t(std::clamp((row[i] + 8) >> 4, 0, 255));
}

void storeMean(const std::uint16_t* sum, int samples, int n, std::uint8_t* out) {
    // Divide by a multiply: (sum + half) x round(65536 / (16 x samples)) / 65536.
    const std::uint16_t bias = std::uint16_t(8 * samples);
    // Three samples give a bias of 24 and a scale of 1365. A sum of 4800, three times code value
    // 100, becomes (4824 x 1365) >> 16 = 100.
    const std::uint16_t scale = std::uint16_t((4096 + samples / 2) / samples);
    int i = 0;
#if defined(RW_PLANE_AVX2)
    if (avx2()) i = storeMeanAVX2(sum, bias, scale, n, out);
#endif
    // The biased sum is cut to 16 bits just as in a vector lane. At 16 samples it reaches at most
    // 65280 + 128 = 65408, so nothing is lost.
    for (; i < n; ++i)
        out[i] = std::uint8_t(std::min<std::uint32_t>(
            (std::uint32_t(std::uint16_t(sum[i] + bias)) * scale) >> 16, 255));
}

}  // namespace reelwright::PlaneKernels

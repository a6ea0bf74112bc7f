/*
 * Renders an image recipe into BGRA bytes, 4:2:0 planes or a new bitmap. A render first walks the
 * recipe once with prepare, which makes mip levels, converted frames and blur grids and notes them
 * in a RenderContext where the bands need to find them. renderBands then cuts the area into
 * horizontal bands, and each band makes that context current on its thread, evaluates its rows
 * into scratch floats and passes them to a store callback that converts them to bytes. The context
 * must be complete before the first band starts, because the bands share it without a lock. Bands
 * write separate output rows, so the callbacks need no locking either.
 */
#include "compose/ImageRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "compose/BandPool.h"
#include "compose/ImageNode.h"
#include "compose/Scratch.h"
#include "compose/SimdForm.h"

namespace reelwright {

using namespace imaging;

namespace {

template <class F>
void parallelBands(int count, const RenderSchedule& schedule, F&& body) {
    // Callers pass lambdas that refer to their own stack, so this relies on the pool returning
    // only after the last band has finished.
    BandPool::run(count, schedule.threads, body);
}

/// Trims the thread's scratch when a band is done with it (declared before
/// the band's Mark, so it runs after the Mark has given everything back).
struct TrimAfter {
    Scratch& scratch;
    ~TrimAfter() { scratch.trim(std::size_t(8) << 20); }  // 32 MB of floats per thread
};

Region clip(const Region& a, const Region& b) {
    // Regions that do not overlap give the all-zero region, so callers can test isEmpty without
    // meeting negative sizes.
    const Region r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    return r.isEmpty() ? Region{} : r;
}

/// Work done once per render before any band runs: the mip levels the
/// samples read and the blurred grids, each spread over the pool (a band that
/// met them first would otherwise make them alone while the others wait, or
/// every band would redo a blur's neighbourhood). Returns whether every node
/// that needs a neighbourhood is ready, so the bands can be thin.
bool prepare(const Node& node, const Region& need, RenderContext& context, const RenderSchedule& schedule) {
    // The need shrinks to the node's extent at each step down the tree, so nothing is prepared for
    // pixels that cannot be seen. A node outside the need counts as ready.
    const Region r = clip(need, roundOut(node.extent));
    if (r.isEmpty()) return true;
    const ParallelRows parallel = [&](int count, const std::function<void(int)>& body) {
        parallelBands(count, schedule, [&](int band) { body(band); });
    };
    switch (node.kind) {
    case Kind::sample: {
        const auto& s = static_cast<const SampleNode&>(node);
        // A level above 0 means the bands read a mip level and not the source itself, so the
        // full-size conversion below would be of no use to this sample.
        if (const int level = levelFor(s); level > 0) {
            makeLevels(*s.source, level, parallel);
        } else if (s.source->kind == Kind::yuv) {
            // Sampled again and again (motion blur): convert the frame once.
            auto it = std::find_if(context.yuvSamples.begin(), context.yuvSamples.end(),
                                   [&](const auto& e) { return e.first == s.source.get(); });
            if (it == context.yuvSamples.end()) it = context.yuvSamples.insert(it, {s.source.get(), 0});
            // Testing for exactly 3 makes this happen once per source and render: the first two
            // reads only count, the third converts, and later ones pass by. A node reached along
            // two paths of the recipe counts twice.
            if (++it->second == 3) {
                makeConverted(static_cast<const YUVNode&>(*s.source), parallel);
                context.converted.push_back(s.source.get());
            }
        }
        return true;
    }
    case Kind::blur: {
        const auto& b = static_cast<const BlurNode&>(node);
        // The grid covers just the clipped region. It is filed under the node's address, so the
        // recipe has to stay alive as long as the context is in use.
        context.blurs.emplace_back(&b, makeBlurGrid(b, r, parallel));
        return true;
    }
    case Kind::crop: return prepare(*static_cast<const CropNode&>(node).input, r, context, schedule);
    case Kind::clamp: {
        const auto& c = static_cast<const ClampNode&>(node);
        const Region in = roundOut(c.inner);
        // Pixels outside `inner` repeat its edge, so the need is folded onto it. With `inner`
        // spanning 0 to 100, a need of -20 to 30 becomes 0 to 30, and one of 120 to 140 becomes 99
        // to 100. `inner` must hold at least one pixel, or the clamp bounds would cross.
        const auto cx = [&](std::int64_t x) { return std::clamp(x, in.x0, in.x1 - 1); };
        const auto cy = [&](std::int64_t y) { return std::clamp(y, in.y0, in.y1 - 1); };
        // The upper bounds are exclusive, so the last pixel is clamped and 1 is added back.
        return prepare(*c.input, {cx(r.x0), cy(r.y0), cx(r.x1 - 1) + 1, cy(r.y1 - 1) + 1}, context, schedule);
    }
    case Kind::over: {
        const auto& o = static_cast<const OverNode&>(node);
        // Kept in a variable so that && cannot skip a side: both inputs must be prepared even when
        // one already reports false.
        const bool fg = prepare(*o.foreground, r, context, schedule);
        return prepare(*o.background, r, context, schedule) && fg;
    }
    case Kind::sum: {
        bool ready = true;
        // prepare stands to the left of && so that every term is visited after an earlier one
        // returned false.
        for (const auto& t : static_cast<const SumNode&>(node).terms) ready = prepare(*t.node, r, context, schedule) && ready;
        return ready;
    }
    case Kind::blend: {
        const auto& b = static_cast<const BlendNode&>(node);
        const bool input = prepare(*b.input, r, context, schedule);
        const bool back = prepare(*b.background, r, context, schedule);
        return prepare(*b.mask, r, context, schedule) && input && back;
    }
    // The walk ends here, so the input of a transform is not prepared.
    case Kind::transform: return false;  // resampled from a materialised neighbourhood in one band
    default: return true;
    }
}

int bandHeightFor(const IntRect& area, bool wholeArea, const RenderSchedule& schedule, bool even) {
    int h;
    if (wholeArea) {
        // The cap keeps the height within int.
        h = int(std::min<std::int64_t>(area.height, 1 << 30));
    } else if (schedule.bandHeight > 0) {
        h = schedule.bandHeight;
    } else {
        // About 16K pixels (256 KB of float pixels) per band keeps a band's buffers in cache.
        h = int(std::clamp<std::int64_t>(16384 / std::max<std::int64_t>(area.width, 1), 2, 64));
    }
    // An odd height such as 15 becomes 16, so no pair of rows is split between bands. A band that
    // already covers the area has no neighbour and may stay odd.
    if (even && h % 2 && h < area.height) ++h;
    return std::max(h, 1);
}

Region regionOf(const IntRect& area) { return {area.x, area.y, area.maxX(), area.maxY()}; }

Region regionOfRows(const IntRect& area, std::int64_t firstRow, std::int64_t rows) {
    // Rows count down from the top while y points up. For an area from y = 0 to 1080, 8 rows from
    // row 8 are the region from 1064 to 1072.
    const std::int64_t top = area.maxY() - firstRow;
    return {area.x, top - rows, area.maxX(), top};
}

// n counts components, not pixels, because alpha is converted like the colours.
void toBGRA8Loop(const float* __restrict src, std::uint8_t* __restrict dst, std::int64_t n) {
    std::int64_t i = 0;
#if defined(__SSE2__)
    // Four pixels a step: scale, round to nearest, saturate to 0...255 by packing.
    const __m128 scale = _mm_set1_ps(255.0f);
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(src + i), scale));
        const __m128i b = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(src + i + 4), scale));
        const __m128i c = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(src + i + 8), scale));
        const __m128i d = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(src + i + 12), scale));
        // The first packing saturates to signed 16 bits and the second to 0...255, so out-of-range
        // colours need no clamp beforehand. The order a, b, c, d is kept.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
#endif
    // lrint rounds by the current rounding mode, as the vector conversion does, so the remaining
    // components round the same way as the others.
    for (; i < n; ++i) dst[i] = std::uint8_t(std::lrint(std::clamp(src[i], 0.0f, 1.0f) * 255.0f));
}

void toBGRA8(const float* src, std::uint8_t* dst, std::int64_t n) { simd::run<toBGRA8Loop>(src, dst, n); }

// BT.709 on sRGB-encoded components, limited range.
constexpr float kr = 0.2126f, kb = 0.0722f, kg = 1 - kr - kb;
// B - Y reaches at most 1 - kb, so this scale maps it to 112 either side of the centre: full blue
// gives 128 + 112 = 240. crScale does the same for R - Y.
constexpr float cbScale = 224.0f / (2 * (1 - kb)), crScale = 224.0f / (2 * (1 - kr));

#if defined(__SSE2__)
/// Four BGRA pixels, clamped to 0...1, as planes b, g, r.
inline void planes4(const float* p, __m128& b, __m128& g, __m128& r) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    __m128 p0 = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(p), zero), one);
    __m128 p1 = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(p + 4), zero), one);
    __m128 p2 = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(p + 8), zero), one);
    __m128 p3 = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(p + 12), zero), one);
    // After transposing, each register holds one component of the four pixels. The fourth is alpha
    // and is dropped; with premultiplied colours that equals showing the image over black.
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    b = p0, g = p1, r = p2;
}

/// Four values already within 0...255 (after the +0.5), truncated to bytes.
inline std::uint32_t bytes4(__m128 v) {
    const __m128i i = _mm_cvttps_epi32(v);
    // Packing i with itself fills eight lanes, of which the low four become the four result bytes
    // in pixel order.
    return std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(i, i), _mm_setzero_si128())));
}
#endif

void lumaRowLoop(const float* __restrict src, std::uint8_t* __restrict y, std::int64_t n) {
    std::int64_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        __m128 b, g, r;
        planes4(src + i * 4, b, g, r);
        const __m128 l = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kr), r),
                                    _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kg), g), _mm_mul_ps(_mm_set1_ps(kb), b)));
        // 16.5 is the black level 16 plus 0.5 for rounding by truncation. White gives 235.5 and so
        // 235, black gives 16.
        const std::uint32_t out = bytes4(_mm_add_ps(_mm_set1_ps(16.5f), _mm_mul_ps(_mm_set1_ps(219.0f), l)));
        // memcpy writes the four bytes at any alignment.
        std::memcpy(y + i, &out, 4);
    }
#endif
    // Finishes the last one to three pixels, or the whole row without SSE2, with the same formula.
    for (; i < n; ++i) {
        const float b = std::clamp(src[i * 4 + 0], 0.0f, 1.0f), g = std::clamp(src[i * 4 + 1], 0.0f, 1.0f),
                    r = std::clamp(src[i * 4 + 2], 0.0f, 1.0f);
        y[i] = std::uint8_t(int(16.5f + 219.0f * (kr * r + kg * g + kb * b)));
    }
}

void lumaRow(const float* src, std::uint8_t* y, std::int64_t n) { simd::run<lumaRowLoop>(src, y, n); }

// Makes one chroma row from luma rows a and b, which may be the same row. u and v each receive
// (width + 1) / 2 samples.
void chromaRowLoop(const float* __restrict a, const float* __restrict b, std::uint8_t* __restrict u,
                   std::uint8_t* __restrict v, std::int64_t width) {
    const std::int64_t pairs = width / 2;
    std::int64_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= pairs; i += 4) {
        // Planes of eight pixels from each row; pairs of neighbours summed.
        __m128 b0, g0, r0, b1, g1, r1, b2, g2, r2, b3, g3, r3;
        // A chroma sample spans two pixels, or 8 floats, so i * 8 is its first pixel and 16 floats
        // further on is the fifth pixel of the group.
        planes4(a + i * 8, b0, g0, r0);
        planes4(a + i * 8 + 16, b1, g1, r1);
        planes4(b + i * 8, b2, g2, r2);
        planes4(b + i * 8 + 16, b3, g3, r3);
        // Pixels 0..3 and 4..7 of a row: pair sums are (p0 + p1, p2 + p3) and (p4 + p5, p6 + p7).
        const auto pairSum = [](__m128 lo, __m128 hi) {
            // The first shuffle picks the even pixels of both halves and the second the odd ones,
            // so one addition yields four neighbour sums in order.
            return _mm_add_ps(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
        };
        const __m128 quarter = _mm_set1_ps(0.25f);
        // Averaging the colours before the conversion is enough: chroma is linear in b, g and r,
        // so this equals the average of the four pixels' own chroma.
        const __m128 sb = _mm_mul_ps(quarter, _mm_add_ps(pairSum(b0, b1), pairSum(b2, b3)));
        const __m128 sg = _mm_mul_ps(quarter, _mm_add_ps(pairSum(g0, g1), pairSum(g2, g3)));
        const __m128 sr = _mm_mul_ps(quarter, _mm_add_ps(pairSum(r0, r1), pairSum(r2, r3)));
        const __m128 yy = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kr), sr),
                                     _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kg), sg), _mm_mul_ps(_mm_set1_ps(kb), sb)));
        // The centre 128 plus 0.5 for rounding. For grey, sb, sr and yy are equal up to rounding
        // error, which gives 128 in both planes.
        const __m128 half = _mm_set1_ps(128.5f);
        const std::uint32_t uu = bytes4(_mm_add_ps(half, _mm_mul_ps(_mm_set1_ps(cbScale), _mm_sub_ps(sb, yy))));
        const std::uint32_t vv = bytes4(_mm_add_ps(half, _mm_mul_ps(_mm_set1_ps(crScale), _mm_sub_ps(sr, yy))));
        std::memcpy(u + i, &uu, 4);
        std::memcpy(v + i, &vv, 4);
    }
#endif
    for (; i < pairs; ++i) {
        float s[3];
        for (int c = 0; c < 3; ++c)
            s[c] = 0.25f * (std::clamp(a[i * 8 + c], 0.0f, 1.0f) + std::clamp(a[i * 8 + 4 + c], 0.0f, 1.0f) +
                            std::clamp(b[i * 8 + c], 0.0f, 1.0f) + std::clamp(b[i * 8 + 4 + c], 0.0f, 1.0f));
        const float yy = kr * s[2] + kg * s[1] + kb * s[0];
        u[i] = std::uint8_t(int(128.5f + cbScale * (s[0] - yy)));
        v[i] = std::uint8_t(int(128.5f + crScale * (s[2] - yy)));
    }
    // The last column of an odd width has no right neighbour, so just its two rows are averaged.
    // For width 5, pairs is 2 and the column starts at float 16.
    if (width & 1) {
        const std::int64_t i = pairs;
        float s[3];
        for (int c = 0; c < 3; ++c)
            s[c] = 0.5f * (std::clamp(a[i * 8 + c], 0.0f, 1.0f) + std::clamp(b[i * 8 + c], 0.0f, 1.0f));
        const float yy = kr * s[2] + kg * s[1] + kb * s[0];
        u[i] = std::uint8_t(int(128.5f + cbScale * (s[0] - yy)));
        v[i] = std::uint8_t(int(128.5f + crScale * (s[2] - yy)));
    }
}

void chromaRow(const float* a, const float* b, std::uint8_t* u, std::uint8_t* v, std::int64_t width) {
    simd::run<chromaRowLoop>(a, b, u, v, width);
}

/// Evaluates `image` over `area` band by band on the pool and hands each band's float
/// pixels (rows top to bottom, `stride` floats apart) to `store` with the band's first row.
template <typename Store>
void renderBands(const Image& image, const IntRect& area, const RenderSchedule& schedule, bool evenBands,
                 const Store& store) {
    RenderContext context;
    // Has to come before the band height is chosen: a recipe that is not ready is rendered as one
    // band over the whole area.
    const bool ready = prepare(*image.node(), regionOf(area), context, schedule);
    const int bandHeight = bandHeightFor(area, !ready, schedule, evenBands);
    const int bands = int((area.height + bandHeight - 1) / bandHeight);
    const Node& root = *image.node();
    parallelBands(bands, schedule, [&](int band) {
        // The current context is per thread and bands may run on pool threads, so each band sets
        // it for itself. Being declared first, it is undone last, after the scratch has been given
        // back.
        const RenderContext::Scope scope(&context);
        Scratch& scratch = Scratch::local();
        const TrimAfter trim{scratch};
        Scratch::Mark mark(scratch);
        const std::int64_t first = std::int64_t(band) * bandHeight;
        // The last band takes what is left: 1083 rows in bands of 8 make 136 bands, the last with
        // 3 rows.
        const std::int64_t rows = std::min<std::int64_t>(bandHeight, area.height - first);
        const std::ptrdiff_t stride = area.width * 4;
        float* buf = scratch.floats(std::size_t(stride) * rows);
        // Mode {} stores every pixel of the region, so the buffer needs no clearing.
        evaluate(root, regionOfRows(area, first, rows), buf, stride, {});
        // `store` must copy what it needs, since the buffer goes back to scratch when the band
        // ends. It can run for several bands at once.
        store(buf, stride, first, rows);
    });
}

}  // namespace

void renderBGRA(const Image& image, const IntRect& area, std::uint8_t* pixels, std::ptrdiff_t stride,
                const RenderSchedule& schedule) {
    if (area.isEmpty() || !pixels) return;
    renderBands(image, area, schedule, false, [&](const float* buf, std::ptrdiff_t fs, std::int64_t first, std::int64_t rows) {
        // fs is the row length in floats, and one float becomes one byte, so it also serves as the
        // count. Bytes of a row beyond width * 4 are left alone.
        for (std::int64_t row = 0; row < rows; ++row) toBGRA8(buf + row * fs, pixels + (first + row) * stride, fs);
    });
}

void renderYUV420(const Image& image, const IntRect& area, std::uint8_t* y, std::ptrdiff_t strideY, std::uint8_t* u,
                  std::ptrdiff_t strideU, std::uint8_t* v, std::ptrdiff_t strideV, const RenderSchedule& schedule) {
    // One missing plane stops the whole render, so no plane is written without the others.
    if (area.isEmpty() || !y || !u || !v) return;
    // Bands of even height, so each chroma row is made from the two luma rows of one band.
    renderBands(image, area, schedule, true, [&](const float* buf, std::ptrdiff_t fs, std::int64_t first, std::int64_t rows) {
        for (std::int64_t row = 0; row < rows; ++row) lumaRow(buf + row * fs, y + (first + row) * strideY, area.width);
        for (std::int64_t row = 0; row < rows; row += 2) {
            const float* a = buf + row * fs;
            // The last row of an odd height is paired with itself.
            const float* b = row + 1 < rows ? a + fs : a;
            // `first` is even because the bands are, so two bands never write the same chroma row.
            // An odd height needs (height + 1) / 2 chroma rows.
            const std::int64_t c = (first + row) / 2;
            chromaRow(a, b, u + c * strideU, v + c * strideV, area.width);
        }
    });
}

Image renderToBitmap(const Image& image, const IntRect& area) {
    // Allows at most 2^28 pixels, or 1 GiB of BGRA. Dividing by the height avoids the product
    // width * height, which could overflow. An empty or larger area returns a default Image.
    if (area.isEmpty() || area.width > (1 << 28) / std::max<std::int64_t>(area.height, 1)) return {};
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(area.width * area.height * 4));
    renderBGRA(image, area, pixels->data(), area.width * 4);
    // The pointer is taken before the call because argument order is unspecified: the move could
    // empty `pixels` before data() is read.
    const std::uint8_t* data = pixels->data();
    return Image::fromBGRA(data, int(area.width), int(area.height), area.width * 4, std::move(pixels))
        .translated(double(area.x), double(area.y));
}

}  // namespace reelwright

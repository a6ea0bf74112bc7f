// Mip levels of sources (each half the size of the one before, BGRA8) and the BGRA
// conversion of a 4:2:0 source that one render samples many times; their pixel memory comes
// from the shared pixel pool.

#include <algorithm>
#include <mutex>
#include <vector>

#include "compose/ImageEval.h"
#include "compose/PixelPool.h"
#include "compose/SampleKernels.h"
#include "compose/Scratch.h"

namespace reelwright::imaging {

using namespace SampleKernels;

namespace {

// Fills output rows y0 to y1 - 1 and touches no others, so bands can share `out` without locking.
void halveRows(const std::uint8_t* src, std::ptrdiff_t stride, int w, int h, Level& out, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* a = src + std::ptrdiff_t(2 * y) * stride;
        // With an odd height the last row is paired with itself: for h = 5, output row 2 reads row
        // 4 twice.
        const std::uint8_t* b = src + std::ptrdiff_t(std::min(2 * y + 1, h - 1)) * stride;
        std::uint8_t* o = out.pixels.get() + std::size_t(y) * out.width * 4;
        halveRow(a, b, w, out.width, o);
    }
}

void halveYUVRows(const YUVNode& n, Level& out, int y0, int y1) {
    // Level 1 of a 4:2:0 frame matches the chroma grid: each 2 x 2 luma block has its own chroma sample.
    const YUVCoefficients co = coefficients(n);
    // Two luma rows go with one chroma row, so the chroma planes are read at y itself without any
    // resampling.
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* ya = n.planes[0] + std::ptrdiff_t(2 * y) * n.strides[0];
        const std::uint8_t* yb = n.planes[0] + std::ptrdiff_t(std::min(2 * y + 1, n.height - 1)) * n.strides[0];
        const std::uint8_t* u = n.planes[1] + std::ptrdiff_t(y) * n.strides[1];
        const std::uint8_t* v = n.planes[2] + std::ptrdiff_t(y) * n.strides[2];
        std::uint8_t* o = out.pixels.get() + std::size_t(y) * out.width * 4;
        for (int x = 0; x < out.width; ++x) {
            // An odd width repeats the last luma column in the same way as the last row.
            const int x0 = 2 * x, x1 = std::min(2 * x + 1, n.width - 1);
            const float yv = ((ya[x0] + ya[x1] + yb[x0] + yb[x1]) * 0.25f - co.yOffset) * co.yScale;
            const float uu = (float(u[x]) - 128.0f) * co.cScale, vv = (float(v[x]) - 128.0f) * co.cScale;
            const float rgb[3] = {yv + co.bCb * uu, yv + co.gCb * uu + co.gCr * vv, yv + co.rCr * vv};
            // Clamping keeps the byte conversion in range, and adding 0.5 makes the truncation
            // round to nearest.
            for (int c = 0; c < 3; ++c) o[x * 4 + c] = std::uint8_t(std::clamp(rgb[c], 0.0f, 1.0f) * 255.0f + 0.5f);
            o[x * 4 + 3] = 255;
        }
    }
}

}  // namespace

std::shared_ptr<Level> newLevel(int width, int height) {
    return std::make_shared<Level>(Level{width, height, PixelPool::shared().take(std::size_t(width) * std::size_t(height) * 4)});
}

void makeConverted(const YUVNode& source, const ParallelRows& parallel) {
    // The lock is held for the whole conversion, so a second caller waits and then finds the
    // result ready. The band body must not take levelMutex itself, since the mutex is not
    // recursive.
    std::lock_guard lock(source.levelMutex);
    if (source.converted) return;
    const std::shared_ptr<Level> out = newLevel(source.width, source.height);
    const YUVCoefficients co = coefficients(source);
    constexpr int rowsPerBand = 16;
    // Rounded up so a short last band is counted: 1080 rows make 68 bands, the last with 8 rows.
    const int bands = (source.height + rowsPerBand - 1) / rowsPerBand;
    parallel(bands, [&](int band) {
        // Each band takes row buffers from the scratch of the thread it runs on and gives them
        // back when it ends.
        Scratch::Mark mark(Scratch::local());
        const std::int64_t w = source.width;
        float* y = Scratch::local().floats(std::size_t(w + 2));
        float* u = Scratch::local().floats(std::size_t(2 * w + 8));
        float* v = Scratch::local().floats(std::size_t(2 * w + 8));
        float* bgra = Scratch::local().floats(std::size_t(w) * 4);
        for (int row = band * rowsPerBand; row < std::min(source.height, (band + 1) * rowsPerBand); ++row) {
            yuvRow(source, co, double(row), 0, w - 1, y, u, v);
            yuvToBGRA(y + 1, u + 1, v + 1, w, co, 255.0f, bgra);
            std::uint8_t* o = out->pixels.get() + std::size_t(row) * std::size_t(w) * 4;
            roundToBytes(bgra, o, w * 4);
        }
    });
    // Published only after `parallel` has returned, when all rows are written.
    source.converted = out;
}

int levelFor(const SampleNode& n) {
    int level = 0;
    int w = n.source->width, h = n.source->height;
    // The smaller of the two scales decides, so the more strongly reduced axis sets the level.
    double s = std::min(n.map.sx, n.map.sy);
    // A scale of 0.2 goes to 0.4 and then 0.8, which gives level 2. The size test ends the loop at
    // 1 x 1 pixel, even for a scale of 0 that doubling never raises.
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
    // levels[0] holds level 1, so the vector's size is the highest level made so far. Existing
    // levels are kept and only the missing ones are added.
    while (int(levels.size()) < level) {
        const Level* prev = levels.empty() ? nullptr : levels.back().get();
        const int w = prev ? prev->width : source.width, h = prev ? prev->height : source.height;
        // Sizes round up, so a width of 5 gives 3, 2, 1 and never reaches 0.
        const std::shared_ptr<Level> next = newLevel((w + 1) / 2, (h + 1) / 2);
        constexpr int rowsPerBand = 32;
        const int bands = (next->height + rowsPerBand - 1) / rowsPerBand;
        Level& out = *next;
        // The body refers to locals of this pass, and the next pass reads this level as `prev`;
        // both need `parallel` to return only when all bands are done.
        parallel(bands, [&](int band) {
            const int y0 = band * rowsPerBand, y1 = std::min(out.height, y0 + rowsPerBand);
            if (prev) {
                halveRows(prev->pixels.get(), std::ptrdiff_t(prev->width) * 4, prev->width, prev->height, out, y0, y1);
            } else if (source.kind == Kind::yuv) {
                halveYUVRows(static_cast<const YUVNode&>(source), out, y0, y1);
            } else {
                const auto& b = static_cast<const BitmapNode&>(source);
                halveRows(b.pixels, b.stride, b.width, b.height, out, y0, y1);
            }
        });
        // Added once complete, so whoever takes the lock next sees finished levels only.
        levels.push_back(std::move(next));
    }
}

std::shared_ptr<const Level> mipLevel(const SourceNode& source, int level) {
    makeLevels(source, level, serially);
    // makeLevels has released the mutex by now; locking it earlier in this function would
    // deadlock. The returned pointer shares ownership, so the level can be used after the lock is
    // gone.
    std::lock_guard lock(source.levelMutex);
    return source.levels[std::size_t(level - 1)];
}

}  // namespace reelwright::imaging

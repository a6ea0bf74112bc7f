// Sampling: sources (bitmaps and 4:2:0 frames) placed by scale and translation, read
// from the mip level that keeps bilinear sampling from skipping texels; resampling of any
// other node; crop and edge clamp. The row loops are in SampleKernels.cpp.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "compose/ImageEval.h"
#include "compose/SampleKernels.h"
#include "compose/Scratch.h"

namespace reelwright::imaging {

using namespace SampleKernels;

namespace {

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

/// The columns of one placement over one run of columns: texel index
/// (relative to `kmin`) and weights, with the coverage of a partly covered
/// first or last column folded in.
struct ColumnTable {
    struct Request {  // what the table was made for
        double u0 = 0, step = 0, highest = 0, x0 = 0, coverFrom = 0, coverTo = 0;
        std::int64_t cols = -1;
        bool operator==(const Request&) const = default;
    } request;
    std::vector<std::int32_t> idx;
    std::vector<float> w0, w1;
    std::vector<float> wx;  // per column w0 x 4 then w1 x 4 (SampleKernels::horizontal)
    std::int64_t kmin = 0, span = 0;
};

/// Every band of a render needs the same columns, so each thread keeps the
/// tables it made last; a frame's handful of placements all stay cached.
const ColumnTable& columnsFor(const SampleNode& n, const Region& r, double lx, int lw, const Rect& placed) {
    constexpr std::size_t slots = 48;
    thread_local std::vector<ColumnTable> cache(slots);
    thread_local std::size_t next = 0;
    const double step = lx / n.map.sx;
    const ColumnTable::Request request{(double(r.x0) + 0.5 - n.map.tx) * step - 0.5,
                                       step,
                                       double(lw) + 1,
                                       double(r.x0),
                                       n.clampEdges ? 0.0 : placed.x,
                                       n.clampEdges ? 0.0 : placed.maxX(),
                                       r.width()};
    for (const ColumnTable& t : cache)
        if (t.request == request) return t;
    ColumnTable& t = cache[next];
    next = (next + 1) % slots;
    const std::int64_t cols = r.width();
    t.request = request;
    t.idx.resize(std::size_t(cols));
    t.w0.resize(std::size_t(cols));
    t.w1.resize(std::size_t(cols));
    columnTable(request.u0, step, request.highest, cols, t.idx.data(), t.w0.data(), t.w1.data());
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

}  // namespace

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
    const RenderContext* context = currentContext();
    if (level > 0) {
        lev = mipLevel(src, level);
    } else if (src.kind == Kind::yuv && context &&
               std::find(context->converted.begin(), context->converted.end(), &src) != context->converted.end()) {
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
    const float* wx = table.wx.data();
    const std::int64_t kmin = table.kmin;
    const std::int64_t span = table.span;
    float* tmp = scratch.floats(std::size_t(span) * 4);

    const bool yuv = src.kind == Kind::yuv && !lev;
    YUVCoefficients co{};
    if (yuv) co = coefficients(static_cast<const YUVNode&>(src));
    const std::uint8_t* base;
    std::ptrdiff_t srcStride;
    if (lev) {
        base = lev->pixels.get();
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
        horizontal(tmp, idx, w0, w1, wx, cols, d, mode.accumulate);
    }
}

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

}  // namespace reelwright::imaging

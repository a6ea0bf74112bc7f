// The evaluator of image recipes: each node kind fills a region of float
// BGRA premultiplied pixels. Dispatch happens once per node per band; the
// per-pixel loops live with their node kinds (see ImageEval.h).

#include "compose/ImageEval.h"

#include <cmath>
#include <cstring>

#include "compose/Scratch.h"
#include "compose/SimdForm.h"

namespace reelwright::imaging {

namespace {

// The pointer is per thread, so a Scope opened on one thread is not seen by work running on
// another.
thread_local const RenderContext* current = nullptr;

constexpr double limit = 1099511627776.0;  // 2^40 pixels: beyond any real canvas

/// dst = weight * src (or +=), n floats.
void writeRowLoop(float* __restrict dst, const float* __restrict src, std::size_t n, Mode mode) {
    const float w = mode.weight;
    if (mode.accumulate) {
        for (std::size_t i = 0; i < n; ++i) dst[i] += w * src[i];
    } else if (w == 1.0f) {
        // A plain store at weight 1 is a copy. Like the scaled store below it does not read dst,
        // so dst may be uninitialised; src and dst must not overlap.
        std::memcpy(dst, src, n * sizeof(float));
    } else {
        for (std::size_t i = 0; i < n; ++i) dst[i] = w * src[i];
    }
}

}  // namespace

const RenderContext* currentContext() { return current; }

// Scopes nest: the outer context is kept in previous_ and put back by the destructor, which has to
// run on the same thread.
RenderContext::Scope::Scope(const RenderContext* context) : previous_(current) { current = context; }
RenderContext::Scope::~Scope() { current = previous_; }

void zeroRegion(float* dst, std::ptrdiff_t stride, const Region& r) {
    const std::size_t n = std::size_t(r.width()) * 4;
    // Cleared row by row because stride may be wider than the region; the floats between rows
    // belong to neighbouring pixels and must stay.
    for (std::int64_t row = 0; row < r.height(); ++row) std::memset(dst + row * stride, 0, n * sizeof(float));
}

void writeRegion(float* dst, std::ptrdiff_t dstStride, const float* src, std::ptrdiff_t srcStride, const Region& r,
                 Mode mode) {
    for (std::int64_t row = 0; row < r.height(); ++row)
        simd::run<writeRowLoop>(dst + row * dstStride, src + row * srcStride, std::size_t(r.width()) * 4, mode);
}

float* evaluateToScratch(const Node& node, const Region& r) {
    float* buf = Scratch::local().floats(std::size_t(r.width()) * r.height() * 4);
    // The rows are packed, so callers step by r.width() * 4. Mode {} stores, which overwrites
    // whatever the scratch held before.
    evaluate(node, r, buf, r.width() * 4, {});
    return buf;
}

void serially(int count, const std::function<void(int)>& body) {
    for (int i = 0; i < count; ++i) body(i);
}

Region roundOut(const Rect& rect) {
    if (rect.isEmpty()) return {};
    // Clamping comes before the cast because an infinite or huge double has no valid std::int64_t
    // value. A span of 0.2 to 3.5 becomes 0 to 4.
    const auto lo = [](double v) { return std::int64_t(std::floor(std::clamp(v, -limit, limit))); };
    const auto hi = [](double v) { return std::int64_t(std::ceil(std::clamp(v, -limit, limit))); };
    return {lo(rect.minX()), lo(rect.minY()), hi(rect.maxX()), hi(rect.maxY())};
}

void evaluate(const Node& node, const Region& region, float* dst, std::ptrdiff_t stride, Mode mode) {
    if (region.isEmpty()) return;
    const Region inside = intersect(region, roundOut(node.extent));
    // Storing has to define every pixel of the region, so the part outside the node's extent is
    // cleared here. Accumulating skips this, since a transparent pixel adds nothing.
    if (!mode.accumulate && (inside.isEmpty() || inside.x0 != region.x0 || inside.x1 != region.x1 ||
                             inside.y0 != region.y0 || inside.y1 != region.y1)) {
        if (inside.isEmpty()) {
            zeroRegion(dst, stride, region);
            return;
        }
        // The full-width strips above and below come first, then the pieces left and right of
        // `inside`. For region 0..10 x 0..10 and inside 2..6 x 3..8 they hold 20, 30, 10 and 20
        // pixels, which with the 20 inside make 100, none written twice.
        const Region parts[4] = {{region.x0, inside.y1, region.x1, region.y1},
                                 {region.x0, region.y0, region.x1, inside.y0},
                                 {region.x0, inside.y0, inside.x0, inside.y1},
                                 {inside.x1, inside.y0, region.x1, inside.y1}};
        for (const Region& p : parts)
            if (!p.isEmpty()) zeroRegion(at(dst, stride, region, p), stride, p);
    }
    if (inside.isEmpty()) return;
    // From here the evaluators see just `inside`, with dst moved to its top-left pixel and the
    // stride unchanged.
    float* d = at(dst, stride, region, inside);
    switch (node.kind) {
    case Kind::empty:
        if (!mode.accumulate) zeroRegion(d, stride, inside);
        break;
    case Kind::bitmap:
    case Kind::yuv: {
        // A source on its own is its identity placement.
        SampleNode s;
        // Aliasing an empty shared_ptr gives a pointer that owns nothing and frees nothing. It is
        // valid here because `node` outlives the call; it must not be kept beyond it.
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

}  // namespace reelwright::imaging

// Compositing: source over, weighted sums and masked blends.

#include <cmath>

#include "compose/ImageEval.h"
#include "compose/Scratch.h"
#include "compose/SimdForm.h"

namespace reelwright::imaging {

namespace {

// dst = fg + dst * (1 - fg.alpha) over one region, fg scaled by `w` (dst already carries `w`).
void overRowLoop(float* __restrict d, const float* __restrict f, std::int64_t n, float w) {
    for (std::int64_t i = 0; i < n; ++i) {
        const float k = 1.0f - f[i * 4 + 3];
        for (int c = 0; c < 4; ++c) d[i * 4 + c] = w * f[i * 4 + c] + d[i * 4 + c] * k;
    }
}

void blendRowLoop(float* __restrict d, const float* __restrict in, const float* __restrict m, std::int64_t n) {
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
            simd::run<blendRowLoop>(o + row * os, in + row * mr.width() * 4, m + row * mr.width() * 4, mr.width());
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

}  // namespace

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
            simd::run<overRowLoop>(d + row * stride, f + row * fr.width() * 4, fr.width(), mode.weight);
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
    for (std::int64_t row = 0; row < fr.height(); ++row)
        simd::run<overRowLoop>(b + row * fr.width() * 4, f + row * fr.width() * 4, fr.width(), 1.0f);
    writeRegion(at(dst, stride, r, fr), stride, b, fr.width() * 4, fr, mode);
}

void evalSum(const SumNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    bool first = true;
    for (const auto& t : n.terms) {
        evaluate(*t.node, r, dst, stride, {mode.weight * t.weight, mode.accumulate || !first});
        first = false;
    }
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

}  // namespace reelwright::imaging

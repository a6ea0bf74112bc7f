#pragma once
// Internal to the image engine: what the evaluator's files share. `evaluate` (ImageEval.cpp)
// hands each node kind to its evaluator below; they live in ImageGenerators.cpp,
// ImageSample.cpp, ImageBlur.cpp and ImageComposite.cpp, the mip levels in ImageLevels.cpp.

#include <algorithm>
#include <cstddef>
#include <functional>

#include "compose/ImageNode.h"

namespace reelwright::imaging {

/// The render context this thread is in (`RenderContext::Scope`), or null.
const RenderContext* currentContext();

inline Region intersect(const Region& a, const Region& b) {
    Region r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    if (r.isEmpty()) return {};
    return r;
}

/// Pointer to pixel (x, top row of `inner`) inside a buffer laid out for `outer`.
inline float* at(float* dst, std::ptrdiff_t stride, const Region& outer, const Region& inner) {
    return dst + (outer.y1 - inner.y1) * stride + (inner.x0 - outer.x0) * 4;
}

/// Coverage of the pixel [i, i + 1) by [lo, hi).
inline double coverage(double i, double lo, double hi) {
    return std::clamp(std::min(i + 1, hi) - std::max(i, lo), 0.0, 1.0);
}

void zeroRegion(float* dst, std::ptrdiff_t stride, const Region& r);

/// dst (=|+=) weight * src over `r`, both laid out for `r`.
void writeRegion(float* dst, std::ptrdiff_t dstStride, const float* src, std::ptrdiff_t srcStride, const Region& r,
                 Mode mode);

/// Evaluates into fresh scratch (store, weight 1); the caller holds a Scratch::Mark.
float* evaluateToScratch(const Node& node, const Region& r);

/// Runs body(0 ... count - 1) on the calling thread: a `ParallelRows` without threads.
void serially(int count, const std::function<void(int)>& body);

// The evaluators of the node kinds: each fills `r` (inside the node's extent) of `dst` as
// `evaluate` does.

void evalColor(const ColorNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode);
void evalGradient(const GradientNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode);
void evalRoundRect(const RoundRectNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode);

void evalSample(const SampleNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode);
void evalTransform(const TransformNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode);
void evalCrop(const CropNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode);
void evalClamp(const ClampNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode);

void evalBlur(const BlurNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode);

void evalOver(const OverNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode);
void evalSum(const SumNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode);
void evalBlend(const BlendNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode);

}  // namespace reelwright::imaging

#pragma once
// Internal to the image engine: the concrete recipe nodes shared by Image.cpp
// (building and folding), ImageRender.cpp (scheduling) and the evaluator
// (ImageEval.h and the files beside it). Not for other code.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "compose/Image.h"

namespace reelwright::imaging {

enum class Kind {
    empty,
    bitmap,     // BGRA8 premultiplied pixels
    yuv,        // planar 4:2:0
    color,      // constant
    gradient,   // linear gradient
    roundRect,  // rounded-rectangle coverage
    sample,     // a bitmap or yuv source under scale + translate, optionally edge-clamped
    transform,  // scale + translate of anything else (materialised, then resampled)
    crop,
    clamp,      // edge clamp of anything other than a source
    blur,
    over,
    sum,        // weighted per-component sum (alpha scale and addition fold into it)
    blend,
};

/// Premultiplied colour as the evaluator uses it.
struct Pixel {
    float r = 0, g = 0, b = 0, a = 0;
};

inline Pixel premultiplied(const Color& c) {
    const float a = float(std::clamp(c.a, 0.0, 1.0));
    return {float(std::clamp(c.r, 0.0, 1.0)) * a, float(std::clamp(c.g, 0.0, 1.0)) * a,
            float(std::clamp(c.b, 0.0, 1.0)) * a, a};
}

/// x' = sx * x + tx, y' = sy * y + ty.
struct Affine {
    double sx = 1, sy = 1, tx = 0, ty = 0;
    Affine then(const Affine& o) const {  // apply this, then o
        return {sx * o.sx, sy * o.sy, tx * o.sx + o.tx, ty * o.sy + o.ty};
    }
    Rect apply(const Rect& r) const {
        if (r.isInfinite()) return r;
        return {r.x * sx + tx, r.y * sy + ty, r.width * sx, r.height * sy};
    }
    bool isIdentity() const { return sx == 1 && sy == 1 && tx == 0 && ty == 0; }
};

struct Node {
    explicit Node(Kind k, Rect e) : kind(k), extent(e) {}
    virtual ~Node() = default;
    Kind kind;
    Rect extent;
};

using NodePtr = std::shared_ptr<const Node>;

/// One mip level: BGRA8 premultiplied, row 0 at the top.
struct Level {
    int width = 0, height = 0;
    std::shared_ptr<std::uint8_t> pixels;  // stride = width * 4, from `PixelPool::shared()`
};

struct SourceNode : Node {
    using Node::Node;
    int width = 0, height = 0;
    std::shared_ptr<const void> owner;
    /// Levels 1, 2, ... (half, quarter, ...), made on first need.
    mutable std::mutex levelMutex;
    mutable std::vector<std::shared_ptr<const Level>> levels;
    /// A YUV source as BGRA at full size, made only when one render samples it
    /// many times (motion blur): converting once beats converting per sub-frame.
    mutable std::shared_ptr<const Level> converted;
};

struct BitmapNode : SourceNode {
    BitmapNode() : SourceNode(Kind::bitmap, {}) {}
    const std::uint8_t* pixels = nullptr;
    std::ptrdiff_t stride = 0;
};

struct YUVNode : SourceNode {
    YUVNode() : SourceNode(Kind::yuv, {}) {}
    const std::uint8_t* planes[3] = {};
    std::ptrdiff_t strides[3] = {};
    YUVMatrix matrix = YUVMatrix::bt709;
    YUVRange range = YUVRange::limited;
};

struct ColorNode : Node {
    ColorNode() : Node(Kind::color, Rect::infinite()) {}
    Pixel color;
};

struct GradientNode : Node {
    GradientNode() : Node(Kind::gradient, Rect::infinite()) {}
    Point p0, p1;
    Pixel c0, c1;
};

struct RoundRectNode : Node {
    RoundRectNode() : Node(Kind::roundRect, {}) {}
    Rect rect;
    double radius = 0;
    Pixel color;
};

/// A source (bitmap or yuv) placed by `map` (source pixel space, y up, to
/// output space); outside the placed rectangle transparent unless `clampEdges`.
struct SampleNode : Node {
    SampleNode() : Node(Kind::sample, {}) {}
    std::shared_ptr<const SourceNode> source;
    Affine map;
    bool clampEdges = false;
};

struct TransformNode : Node {
    TransformNode() : Node(Kind::transform, {}) {}
    NodePtr input;
    Affine map;
};

struct CropNode : Node {
    CropNode() : Node(Kind::crop, {}) {}
    NodePtr input;
};

struct ClampNode : Node {
    ClampNode() : Node(Kind::clamp, Rect::infinite()) {}
    NodePtr input;
    Rect inner;  // whole pixels
};

struct BlurNode : Node {
    BlurNode() : Node(Kind::blur, {}) {}
    NodePtr input;
    double sigma = 0;
};

struct OverNode : Node {
    OverNode() : Node(Kind::over, {}) {}
    NodePtr foreground, background;
};

struct SumNode : Node {
    SumNode() : Node(Kind::sum, {}) {}
    struct Term {
        float weight;
        NodePtr node;
    };
    std::vector<Term> terms;
};

struct BlendNode : Node {
    BlendNode() : Node(Kind::blend, {}) {}
    NodePtr input, background, mask;
};

/// Runs body(0 ... count - 1), possibly on several threads, and returns when all have run.
using ParallelRows = std::function<void(int count, const std::function<void(int)>& body)>;

/// The mip level `level` (>= 1) of a source, made once (on the calling thread) and then shared.
std::shared_ptr<const Level> mipLevel(const SourceNode& source, int level);

/// Makes the missing levels up to `level`, spreading each level's rows with `parallel`.
void makeLevels(const SourceNode& source, int level, const ParallelRows& parallel);

/// A level of the given size, its buffer reused from frames that are gone.
std::shared_ptr<Level> newLevel(int width, int height);

/// Makes `converted` of a YUV source if missing, rows spread with `parallel`.
void makeConverted(const YUVNode& source, const ParallelRows& parallel);

}  // namespace reelwright::imaging

namespace reelwright::imaging {

/// Whole pixels [x0, x1) x [y0, y1), y up.
struct Region {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::int64_t width() const { return x1 - x0; }
    std::int64_t height() const { return y1 - y0; }
    bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
};

/// How evaluated pixels reach the destination: dst = weight * value, or
/// dst += weight * value when accumulating.
struct Mode {
    float weight = 1;
    bool accumulate = false;
};

/// The mip level a sample node reads: halved until its scale is at least 0.5.
int levelFor(const SampleNode& node);

/// Evaluates `node` over `region` into float BGRA premultiplied pixels. `dst`
/// points at the region's top-left pixel; rows run top to bottom, `stride`
/// floats apart. Uses the calling thread's scratch memory only.
void evaluate(const Node& node, const Region& region, float* dst, std::ptrdiff_t stride, Mode mode);

/// The smallest whole-pixel region holding `rect` (clipped to +-2^40).
Region roundOut(const Rect& rect);

/// A blurred input on a grid reduced by `d` (1: full resolution), enough for
/// any output inside `covers`.
struct BlurGrid {
    Region covers, big;
    std::int64_t d = 1, lw = 0, lh = 0;
    std::vector<float> low;
};

/// Blurs the input of `n` for the output region `r`, its strips and rows spread with `parallel`.
std::shared_ptr<const BlurGrid> makeBlurGrid(const BlurNode& n, const Region& r, const ParallelRows& parallel);

/// What one render made before its bands (the blurs of the recipe), read by
/// every band; made current on a thread with `Scope`.
struct RenderContext {
    std::vector<std::pair<const BlurNode*, std::shared_ptr<const BlurGrid>>> blurs;
    std::vector<std::pair<const SourceNode*, int>> yuvSamples;  // times each YUV source is read at full size
    std::vector<const SourceNode*> converted;                   // YUV sources this render reads as BGRA

    class Scope {
    public:
        explicit Scope(const RenderContext* context);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const RenderContext* previous_;
    };
};

}  // namespace reelwright::imaging

/*
 * Builds the recipe tree: factory functions check their arguments and wrap pixels or colours in
 * leaf nodes, and operations put new nodes over existing ones without computing a pixel. Nodes are
 * filled in while being built, then shared as const, so several images can point to the same
 * subtree. Bad arguments mostly end in the shared empty node, which later operations treat as
 * nothing there. Folding happens during construction, by node kind: translated and scaled both go
 * through transformImage, which pushes the map towards the leaves and rebuilds crops and sums
 * through cropped, alphaScaled and plus.
 */
#include "compose/Image.h"

#include <cmath>
#include <cstring>

#include "compose/ImageNode.h"

namespace reelwright {

using namespace imaging;

namespace {

// Blur sigmas beyond this change nothing visible on any canvas we make and
// would overflow the neighbourhood arithmetic.
constexpr double maxSigma = 10000;

// One node serves the empty images made here, so they cost no allocation after the first call. C++
// initialises a function-local static once even when threads race to it.
NodePtr emptyNode() {
    static const NodePtr node = std::make_shared<Node>(Kind::empty, Rect{});
    return node;
}

bool finite(double v) { return std::isfinite(v); }

// Returns a pointer to a non-const node so the caller can still fill its fields; handing it to
// Image makes it const.
template <class T, class... A>
std::shared_ptr<T> make(A&&... a) { return std::make_shared<T>(std::forward<A>(a)...); }

}  // namespace

Image::Image() : node_(emptyNode()) {}
// A null argument becomes the empty node, so the methods can dereference node_ without a check.
Image::Image(std::shared_ptr<const Node> node) : node_(node ? std::move(node) : emptyNode()) {}

Rect Image::extent() const { return node_->extent; }

std::optional<YUVPlanes> Image::yuvPlanes() const {
    // The kind test is what detects a changed image: a real move or scale makes a sample node,
    // which fails it. An operation that returns the image as is, such as translated(0, 0), keeps
    // the planes available.
    if (node_->kind != Kind::yuv) return std::nullopt;
    const auto& n = static_cast<const YUVNode&>(*node_);
    YUVPlanes p;
    for (int i = 0; i < 3; ++i) {
        p.data[i] = n.planes[i];
        p.stride[i] = n.strides[i];
    }
    p.width = n.width;
    p.height = n.height;
    p.matrix = n.matrix;
    p.range = n.range;
    return p;
}

// ---- sources ----------------------------------------------------------------

Image Image::fromBGRA(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride) {
    if (!pixels || width <= 0 || height <= 0 || stride < std::ptrdiff_t(width) * 4) return {};
    // The rows are repacked without padding. Widening to size_t first matters: 30000 x 20000 x 4
    // is 2.4 billion, too large for a 32-bit int.
    auto copy = std::make_shared<std::vector<std::uint8_t>>(std::size_t(width) * height * 4);
    for (int row = 0; row < height; ++row)
        std::memcpy(copy->data() + std::size_t(row) * width * 4, pixels + row * stride, std::size_t(width) * 4);
    // Taken before the call because argument evaluation order is unspecified, and `copy` could
    // already be moved from. The pointer stays valid, as moving the shared_ptr doesn't move the
    // vector.
    const std::uint8_t* data = copy->data();
    return fromBGRA(data, width, height, std::ptrdiff_t(width) * 4, std::move(copy));
}

Image Image::fromBGRA(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride,
                      std::shared_ptr<const void> owner) {
    if (!pixels || width <= 0 || height <= 0 || stride < std::ptrdiff_t(width) * 4) return {};
    auto node = make<BitmapNode>();
    node->extent = {0, 0, double(width), double(height)};
    node->width = width;
    node->height = height;
    node->pixels = pixels;
    node->stride = stride;
    node->owner = std::move(owner);
    return Image(node);
}

Image Image::fromYUV420(const std::uint8_t* y, std::ptrdiff_t strideY, const std::uint8_t* u,
                        std::ptrdiff_t strideU, const std::uint8_t* v, std::ptrdiff_t strideV, int width,
                        int height, YUVMatrix matrix, YUVRange range, std::shared_ptr<const void> owner) {
    // Chroma widths round up for odd sizes: a width of 5 needs chroma strides of at least 3.
    if (!y || !u || !v || width <= 0 || height <= 0 || strideY < width || strideU < (width + 1) / 2 ||
        strideV < (width + 1) / 2)
        return {};
    auto node = make<YUVNode>();
    node->extent = {0, 0, double(width), double(height)};
    node->width = width;
    node->height = height;
    node->planes[0] = y;
    node->planes[1] = u;
    node->planes[2] = v;
    node->strides[0] = strideY;
    node->strides[1] = strideU;
    node->strides[2] = strideV;
    node->matrix = matrix;
    node->range = range;
    node->owner = std::move(owner);
    return Image(node);
}

// ---- generators ---------------------------------------------------------------

Image Image::color(Color color) {
    auto node = make<ColorNode>();
    node->color = premultiplied(color);
    return Image(node);
}

Image Image::roundedRectangle(const Rect& rect, double radius, Color color) {
    if (rect.isEmpty() || rect.isInfinite() || !finite(rect.x) || !finite(rect.y)) return {};
    auto node = make<RoundRectNode>();
    node->rect = rect;
    node->extent = rect;
    // A 40 x 20 rectangle with radius 50 gets 10. A NaN or infinite radius gives square corners,
    // not the largest radius.
    node->radius = std::clamp(finite(radius) ? radius : 0.0, 0.0, std::min(rect.width, rect.height) * 0.5);
    node->color = premultiplied(color);
    return Image(node);
}

Image Image::linearGradient(Point p0, Color c0, Point p1, Color c1) {
    if (!finite(p0.x) || !finite(p0.y) || !finite(p1.x) || !finite(p1.y)) return {};
    auto node = make<GradientNode>();
    node->p0 = p0;
    node->p1 = p1;
    node->c0 = premultiplied(c0);
    node->c1 = premultiplied(c1);
    if (p0 == p1) return color(c1);  // degenerate: the far colour everywhere
    return Image(node);
}

// ---- operations -------------------------------------------------------------------

namespace {

// Applies `map` to a node, folding it into the existing node where the result can still be
// expressed by that kind. Both callers pass finite, positive scales.
Image transformImage(const NodePtr& in, const Affine& map) {
    if (map.isIdentity()) return Image(in);
    const Node& node = *in;
    switch (node.kind) {
    case Kind::empty:
    // A map changes neither nothing nor a colour that is the same everywhere.
    case Kind::color:
        return Image(in);
    case Kind::bitmap:
    case Kind::yuv: {
        auto s = make<SampleNode>();
        s->source = std::static_pointer_cast<const SourceNode>(in);
        s->map = map;
        s->extent = map.apply(node.extent);
        return Image(s);
    }
    case Kind::sample: {
        const auto& old = static_cast<const SampleNode&>(node);
        auto s = make<SampleNode>();
        s->source = old.source;
        // The old map runs first, then the new one: scaling by 0.5 and then moving by 10 takes x =
        // 20 to 20 in a single sampling step, so the pixels are not filtered twice.
        s->map = old.map.then(map);
        s->clampEdges = old.clampEdges;
        s->extent = old.clampEdges ? Rect::infinite() : map.apply(old.extent);
        return Image(s);
    }
    case Kind::transform: {
        const auto& old = static_cast<const TransformNode&>(node);
        // Starting again from the input lets the combined map fold further: a rounded rectangle
        // scaled by (2, 1) and then (1, 2) has a uniform scale of 2 and becomes a plain rounded
        // rectangle again.
        return transformImage(old.input, old.map.then(map));
    }
    case Kind::crop: {
        // A crop moves with the image: transform the input, crop to the moved rectangle.
        const auto& old = static_cast<const CropNode&>(node);
        return transformImage(old.input, map).cropped(map.apply(old.extent));
    }
    case Kind::gradient: {
        const auto& g = static_cast<const GradientNode&>(node);
        if (map.sx == map.sy) {  // a uniform scale keeps the gradient's direction
            auto n = make<GradientNode>(g);
            n->p0 = {g.p0.x * map.sx + map.tx, g.p0.y * map.sy + map.ty};
            n->p1 = {g.p1.x * map.sx + map.tx, g.p1.y * map.sy + map.ty};
            return Image(n);
        }
        break;
    }
    case Kind::roundRect: {
        const auto& r = static_cast<const RoundRectNode&>(node);
        // An uneven scale would turn the round corners into ellipses, which a single radius can't
        // describe, so that case falls through to a transform node.
        if (map.sx == map.sy) {
            auto n = make<RoundRectNode>(r);
            n->rect = map.apply(r.rect);
            n->extent = n->rect;
            n->radius = r.radius * map.sx;
            return Image(n);
        }
        break;
    }
    // A sum is linear, so its terms can be mapped one by one with their weights kept. This lets
    // bitmaps inside a sum still fold into sample nodes.
    case Kind::sum: {
        const auto& s = static_cast<const SumNode&>(node);
        Image out;
        bool first = true;
        for (const auto& t : s.terms) {
            Image term = transformImage(t.node, map).alphaScaled(t.weight);
            out = first ? term : out.plus(term);
            first = false;
        }
        return out;
    }
    default:
        break;
    }
    // The general case, for kinds such as a blur and for uneven scales of gradients and rounded
    // rectangles: keep the input whole and record the map above it.
    auto t = make<TransformNode>();
    t->input = in;
    t->map = map;
    t->extent = map.apply(node.extent);
    return Image(t);
}

}  // namespace

Image Image::translated(double dx, double dy) const {
    if (!finite(dx) || !finite(dy)) return {};
    return transformImage(node_, {1, 1, dx, dy});
}

Image Image::scaled(double sx, double sy) const {
    if (!finite(sx) || !finite(sy) || !(sx > 0) || !(sy > 0)) return {};
    return transformImage(node_, {sx, sy, 0, 0});
}

Image Image::cropped(const Rect& rect) const {
    const Rect e = node_->extent.intersected(rect);
    if (e.isEmpty()) return {};
    // Tested after the intersection, so a crop that cuts nothing away adds no node.
    if (rect.contains(node_->extent)) return *this;
    const Node& node = *node_;
    NodePtr input = node_;
    // The outer crop can replace the inner one because `e` already lies within the inner extent:
    // cropping to (0, 0, 100, 100) and then (50, 50, 100, 100) leaves (50, 50, 50, 50).
    if (node.kind == Kind::crop) input = static_cast<const CropNode&>(node).input;
    auto c = make<CropNode>();
    c->input = input;
    c->extent = e;
    return Image(c);
}

Image Image::clampedToExtent() const {
    const Rect e = node_->extent;
    if (e.isEmpty() || e.isInfinite()) return *this;
    // Rounding inward leaves out partly covered edge pixels: an extent from 0.5 to 10.5 becomes 1
    // to 10. One from 0.2 to 0.8 holds no whole pixel and gives an empty image.
    const Rect inner{std::ceil(e.x), std::ceil(e.y), std::floor(e.maxX()) - std::ceil(e.x),
                     std::floor(e.maxY()) - std::ceil(e.y)};
    if (inner.isEmpty()) return {};
    const Node& node = *node_;
    if (node.kind == Kind::bitmap || node.kind == Kind::yuv) {
        auto s = make<SampleNode>();
        s->source = std::static_pointer_cast<const SourceNode>(node_);
        s->clampEdges = true;
        s->extent = Rect::infinite();
        return Image(s);
    }
    if (node.kind == Kind::sample) {
        const auto& old = static_cast<const SampleNode&>(node);
        const Rect placed = old.map.apply(old.source->extent);
        // Sampling with clamped coordinates repeats the placed edge, which equals
        // clamping the whole-pixel extent when the placement is pixel-aligned.
        if (placed == inner) {
            auto s = make<SampleNode>(old);
            s->clampEdges = true;
            s->extent = Rect::infinite();
            return Image(s);
        }
    }
    auto c = make<ClampNode>();
    c->input = node_;
    c->inner = inner;
    return Image(c);
}

Image Image::blurred(double sigma) const {
    // Written as a negation so that a NaN sigma also returns the image unchanged.
    if (!(sigma > 0) || isEmpty()) return *this;
    // Blurring a colour without limit gives the same colour.
    if (node_->kind == Kind::color) return *this;
    sigma = std::min(sigma, maxSigma);
    auto b = make<BlurNode>();
    b->input = node_;
    b->sigma = sigma;
    const Rect e = node_->extent;
    // The extent grows by three sigmas, rounded up to whole pixels: sigma 2.5 adds 8 on each side,
    // so a 100 x 50 image becomes 116 x 66.
    const double r = std::ceil(3 * sigma);
    b->extent = e.isInfinite() ? e : Rect{e.x - r, e.y - r, e.width + 2 * r, e.height + 2 * r};
    return Image(b);
}

Image Image::over(const Image& background) const {
    if (isEmpty()) return background;
    if (background.isEmpty()) return *this;
    auto o = make<OverNode>();
    o->foreground = node_;
    o->background = background.node_;
    o->extent = extent().united(background.extent());
    return Image(o);
}

Image Image::alphaScaled(double factor) const {
    if (!finite(factor)) return {};
    if (factor == 1) return *this;
    if (factor == 0) return {};
    auto s = make<SumNode>();
    // Scaling a sum multiplies its weights instead of nesting it: weights of 0.5 and 0.5 scaled by
    // 0.5 become 0.25 each. The terms are copied first because other images may share the old
    // node.
    if (node_->kind == Kind::sum) {
        s->terms = static_cast<const SumNode&>(*node_).terms;
        for (auto& t : s->terms) t.weight = float(t.weight * factor);
    } else {
        s->terms.push_back({float(factor), node_});
    }
    s->extent = node_->extent;
    return Image(s);
}

Image Image::plus(const Image& other) const {
    if (isEmpty()) return other;
    if (other.isEmpty()) return *this;
    auto s = make<SumNode>();
    // Terms of an operand that is already a sum are spliced in, so adding 16 layers one after
    // another gives one flat list of 16 terms, not a chain 15 deep. Other operands enter with
    // weight 1.
    for (const Image* part : {this, &other}) {
        const NodePtr& n = part->node_;
        if (n->kind == Kind::sum) {
            const auto& terms = static_cast<const SumNode&>(*n).terms;
            s->terms.insert(s->terms.end(), terms.begin(), terms.end());
        } else {
            s->terms.push_back({1.0f, n});
        }
    }
    s->extent = extent().united(other.extent());
    return Image(s);
}

// An empty input is not a shortcut, since the mask still fades the background out where it covers
// it.
Image Image::blend(const Image& input, const Image& background, const Image& mask) {
    if (mask.isEmpty()) return background;
    auto b = make<BlendNode>();
    b->input = input.node_;
    b->background = background.node_;
    b->mask = mask.node_;
    // The input shows only inside the mask, so an infinite colour adds no more than the mask's
    // extent: over a 100 x 100 background at the origin, a mask of (90, 0, 20, 50) gives (0, 0,
    // 110, 100).
    b->extent = background.extent().united(input.extent().intersected(mask.extent()));
    if (b->extent.isEmpty()) return {};
    return Image(b);
}

}  // namespace reelwright

// Gaussian blur: large sigmas on a reduced grid, made once per render for the whole
// output (`makeBlurGrid`) and sampled by every band.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "compose/ImageEval.h"
#include "compose/Scratch.h"

namespace reelwright::imaging {

namespace {

std::vector<float> gaussianKernel(double sigma) {
    const int radius = std::max(1, int(std::ceil(4 * sigma)));
    std::vector<float> k(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        // Integrated over each pixel, so small sigmas stay true to the continuous Gaussian.
        const double a = (i - 0.5) / (sigma * std::sqrt(2.0)), b = (i + 0.5) / (sigma * std::sqrt(2.0));
        const double v = 0.5 * (std::erf(b) - std::erf(a));
        k[std::size_t(i + radius)] = float(v);
        sum += v;
    }
    for (float& v : k) v = float(v / sum);
    return k;
}

/// Separable convolution of a w x h float BGRA buffer in place, zero beyond
/// its edges; rows are spread with `parallel`.
void convolve(std::vector<float>& img, std::int64_t w, std::int64_t h, double sigma, const ParallelRows& parallel) {
    const std::vector<float> k = gaussianKernel(sigma);
    const std::int64_t rad = std::int64_t(k.size() / 2);
    constexpr int rowsPerBand = 16;
    const int bands = int((h + rowsPerBand - 1) / rowsPerBand);
    // Horizontal, into a copy with `rad` empty rows above and below for the vertical pass.
    std::vector<float> padded(std::size_t(h + 2 * rad) * std::size_t(w) * 4, 0.0f);
    parallel(bands, [&](int band) {
        std::vector<float> line(std::size_t(w + 2 * rad) * 4, 0.0f);
        for (std::int64_t y = band * rowsPerBand; y < std::min<std::int64_t>(h, (band + 1) * rowsPerBand); ++y) {
            std::memcpy(line.data() + rad * 4, img.data() + y * w * 4, std::size_t(w) * 4 * sizeof(float));
            float* out = padded.data() + (y + rad) * w * 4;
            for (std::int64_t x = 0; x < w; ++x) {
                float acc[4] = {0, 0, 0, 0};
                const float* l = line.data() + x * 4;
                for (std::size_t t = 0; t < k.size(); ++t)
                    for (int c = 0; c < 4; ++c) acc[c] += k[t] * l[t * 4 + c];
                for (int c = 0; c < 4; ++c) out[x * 4 + c] = acc[c];
            }
        }
    });
    // Vertical, whole rows at a time so the inner loop runs along memory.
    parallel(bands, [&](int band) {
        for (std::int64_t y = band * rowsPerBand; y < std::min<std::int64_t>(h, (band + 1) * rowsPerBand); ++y) {
            float* out = img.data() + y * w * 4;
            std::fill(out, out + w * 4, 0.0f);
            for (std::size_t t = 0; t < k.size(); ++t) {
                const float kt = k[t];
                const float* src = padded.data() + (y + std::int64_t(t)) * w * 4;
                for (std::int64_t i = 0; i < w * 4; ++i) out[i] += kt * src[i];
            }
        }
    });
}

void sampleBlurGrid(const BlurGrid& g, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    Scratch& scratch = Scratch::local();
    Scratch::Mark mark(scratch);
    const std::int64_t d = g.d, lw = g.lw, lh = g.lh, cols = r.width();
    // Grid coordinate of pixel p (from the grid's left edge): (p + 0.5) / d - 0.5
    // = (2p + 1 - d) / 2d, so index and fraction come from integers exactly.
    const auto floorDiv = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    auto* k0 = reinterpret_cast<std::int32_t*>(scratch.floats(std::size_t(cols)));
    float* fx = scratch.floats(std::size_t(cols));
    for (std::int64_t i = 0; i < cols; ++i) {
        const std::int64_t num = 2 * (r.x0 + i - g.big.x0) + 1 - d;
        const std::int64_t k = floorDiv(num, 2 * d);
        fx[i] = float(num - k * 2 * d) / float(2 * d);
        k0[i] = std::int32_t(std::clamp<std::int64_t>(k, 0, lw - 2 >= 0 ? lw - 2 : 0));
        if (k < 0) fx[i] = 0;
        if (k > lw - 2) fx[i] = lw >= 2 ? 1.0f : 0.0f;
    }
    float* line = scratch.floats(std::size_t(lw + 1) * 4);
    const float w = mode.weight;
    for (std::int64_t row = 0; row < r.height(); ++row) {
        // Vertical first, on the short grid row; then per pixel a horizontal lerp.
        const std::int64_t p = g.big.y1 - 1 - (r.y1 - 1 - row);  // pixel rows from the grid's top
        const std::int64_t num = 2 * p + 1 - d;
        const std::int64_t v = floorDiv(num, 2 * d);
        const float fy = float(num - v * 2 * d) / float(2 * d);
        const std::int64_t r0 = std::clamp<std::int64_t>(v, 0, lh - 1), r1 = std::clamp<std::int64_t>(v + 1, 0, lh - 1);
        const float* a = g.low.data() + r0 * lw * 4;
        const float* b = g.low.data() + r1 * lw * 4;
        for (std::int64_t i = 0; i < lw * 4; ++i) line[i] = w * (a[i] + (b[i] - a[i]) * fy);
        for (int c = 0; c < 4; ++c) line[lw * 4 + c] = line[(lw - 1) * 4 + c];
        float* o = dst + row * stride;
        for (std::int64_t i = 0; i < cols; ++i) {
            const float* t = line + std::ptrdiff_t(k0[i]) * 4;
            for (int c = 0; c < 4; ++c) {
                const float val = t[c] + (t[c + 4] - t[c]) * fx[i];
                o[i * 4 + c] = mode.accumulate ? o[i * 4 + c] + val : val;
            }
        }
    }
}

}  // namespace

std::shared_ptr<const BlurGrid> makeBlurGrid(const BlurNode& n, const Region& r, const ParallelRows& parallel) {
    const double sigma = n.sigma;
    auto grid = std::make_shared<BlurGrid>();
    // Large sigmas run on a grid reduced by d: box-average down, blur with the
    // remaining sigma, bilinear up. Box (d^2/12) and tent (d^2/6) variances are
    // taken off the blur so the total stays sigma^2.
    const std::int64_t d = sigma >= 8 ? std::int64_t(std::floor(sigma / 4)) : 1;
    const std::int64_t margin = std::int64_t(std::ceil(4 * sigma)) + 2 * d + 2;
    grid->covers = r;
    grid->big = {r.x0 - margin, r.y0 - margin, r.x1 + margin, r.y1 + margin};
    grid->d = d;
    grid->lw = (grid->big.width() + d - 1) / d;
    grid->lh = (grid->big.height() + d - 1) / d;
    const Region big = grid->big;
    const std::int64_t lw = grid->lw;
    grid->low.assign(std::size_t(grid->lw * grid->lh * 4), 0.0f);
    // Evaluate the input strip by strip (d rows each) so only the reduced grid is kept.
    parallel(int(grid->lh), [&](int ly) {
        Scratch::Mark mark(Scratch::local());
        const std::int64_t top = big.y1 - ly * d;
        const Region strip{big.x0, std::max(big.y0, top - d), big.x1, top};
        const float* buf = evaluateToScratch(*n.input, strip);
        float* out = grid->low.data() + ly * lw * 4;
        for (std::int64_t row = 0; row < strip.height(); ++row) {
            const float* b = buf + row * strip.width() * 4;
            for (std::int64_t lx = 0; lx < lw; ++lx) {
                const std::int64_t x1 = std::min(strip.width(), (lx + 1) * d);
                for (std::int64_t x = lx * d; x < x1; ++x)
                    for (int c = 0; c < 4; ++c) out[lx * 4 + c] += b[x * 4 + c];
            }
        }
        for (std::int64_t lx = 0; lx < lw; ++lx) {
            const std::int64_t cw = std::min(d, strip.width() - lx * d);
            const float inv = 1.0f / float(cw * strip.height());
            for (int c = 0; c < 4; ++c) out[lx * 4 + c] *= inv;
        }
    });
    const double dd = double(d);
    const double lowSigma = d == 1 ? sigma : std::sqrt(std::max(sigma * sigma / (dd * dd) - 0.25, 0.25));
    convolve(grid->low, grid->lw, grid->lh, lowSigma, parallel);
    return grid;
}

void evalBlur(const BlurNode& n, const Region& r, float* dst, std::ptrdiff_t stride, Mode mode) {
    if (const RenderContext* context = currentContext())
        for (const auto& [node, grid] : context->blurs)
            if (node == &n && intersect(grid->covers, r).width() == r.width() &&
                intersect(grid->covers, r).height() == r.height()) {
                sampleBlurGrid(*grid, r, dst, stride, mode);
                return;
            }
    sampleBlurGrid(*makeBlurGrid(n, r, serially), r, dst, stride, mode);
}

}  // namespace reelwright::imaging

/*
 * Blends one or more bilinear placements of a 4:2:0 frame over a prepared backdrop, plane by
 * plane, in 16-bit integers that hold sixteenths of a code value. The overlay and the backdrop are
 * converted ahead of time; compose then copies the backdrop around the box, builds column and row
 * tables per layer and hands bands of rows to the pool. Within a band, composeRows resamples and
 * sums the layers, stores their mean and only then lets the backdrop through by coverage. Bands
 * write separate rows and keep scratch memory per thread, so they need no locks. halve prepares a
 * smaller source for strongly shrunk placements.
 */
#include "compose/PlanarComposite.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "compose/BandPool.h"
#include "compose/ImageRender.h"

namespace reelwright::PlanarComposite {

namespace {

using PlaneKernels::Axis;
using PlaneKernels::ColumnTaps;

// BT.709 on sRGB-encoded components, limited range.
constexpr double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;

// Clamping first keeps the result at 4080 or less (255 x 16), which fits 16 bits with room for
// differences between rows. Code value 16 becomes 256.
std::int16_t sixteenths(double codeValue) { return std::int16_t(std::clamp(codeValue, 0.0, 255.0) * 16 + 0.5); }
// 1.0 would be 32768, one more than an int16 holds, so it is capped at 32767. That still leaves a
// row untouched under a transparent overlay: for values up to 4080 the rounded multiply gives back
// the same number.
std::int16_t keepOf(double alpha) { return std::int16_t(std::clamp((1 - alpha) * 32768 + 0.5, 0.0, 32767.0)); }

/// One plane's share of a composition: where it reads, where it writes, and
/// each layer's columns and rows in its own sample grid.
struct PlaneSource {
    // One plane of one layer's source. Sizes count this plane's own samples, so chroma carries the
    // rounded-up half size; the row and column taps clamp against them.
    const std::uint8_t* data = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0, height = 0;
};

// Everything composeRows needs for one of the three planes. It owns nothing: the pointers lead to
// locals of compose, to the target and to the backdrop, so it is valid only during that call.
struct PlaneWork {
    const std::vector<PlaneSource>* sources = nullptr;  ///< per layer
    std::uint8_t* target = nullptr;
    std::ptrdiff_t targetStride = 0;
    PlaneBox box;                      ///< in this plane's samples
    const std::vector<ColumnTaps>* taps = nullptr;  ///< per layer
    const std::vector<Axis>* rows = nullptr;        ///< per layer, row 0 = the box's top row
    int colorPlane = 0, keepPlane = 0;
    int scale = 1;                     ///< output luma pixels per sample
    const std::uint8_t* backdrop = nullptr;  ///< the backdrop plane (whole canvas)
    std::ptrdiff_t backdropStride = 0;
    const std::uint8_t* coverage = nullptr;  ///< over the box
    const std::vector<std::pair<int, int>>* covered = nullptr;
};

/// Per-thread working rows, kept between frames.
struct Rows {
    // Two resampled source rows, enough for one vertical mix, and the mixed row before it is
    // stored or summed.
    std::vector<std::int16_t> fetched[2], mixed;
    // One running total per sample of the band. Sixteen layers of at most 4080 reach 65280, which
    // still fits 16 bits; more layers would wrap.
    std::vector<std::uint16_t> sum;
    // The source row held by each slot of `fetched`, -1 for none. The tag knows nothing of the
    // layer or plane, so it must be reset whenever either changes.
    int tag[2] = {-1, -1};

    /// The horizontally resampled source row `k`, without evicting row `keep`.
    const std::int16_t* row(const PlaneSource& source, const ColumnTaps& taps, int k, int keep) {
        if (tag[0] == k) return fetched[0].data();
        if (tag[1] == k) return fetched[1].data();
        // The caller still holds or is about to ask for row `keep`, so the other slot is
        // overwritten. With rows 4 and 5 cached and 5 and 6 wanted, 5 is found and 6 replaces 4;
        // an enlarged picture thus resamples a source row once for several output rows.
        const int slot = tag[0] == keep ? 1 : 0;
        PlaneKernels::horizontal(source.data + std::ptrdiff_t(k) * source.stride, taps, fetched[slot].data());
        tag[slot] = k;
        return fetched[slot].data();
    }
};

/// Shows the backdrop through where the layers' coverage is partial or nil:
/// out = (a * out + (255 - a) * backdrop) / 255 outside each row's fully covered run.
void applyCoverage(const PlaneWork& w, int firstRow, int rowCount) {
    const int n = w.box.width();
    for (int r = firstRow; r < firstRow + rowCount; ++r) {
        const auto [first, last] = (*w.covered)[std::size_t(r)];
        if (first == 0 && last == n) continue;
        std::uint8_t* out = w.target + std::ptrdiff_t(w.box.y0 + r) * w.targetStride + w.box.x0;
        // Target and backdrop span the whole canvas and are offset by the box, while the coverage
        // below starts at the box's corner.
        const std::uint8_t* back = w.backdrop + std::ptrdiff_t(w.box.y0 + r) * w.backdropStride + w.box.x0;
        const std::uint8_t* a = w.coverage + std::size_t(r) * std::size_t(n);
        // Adding 127 rounds the division to nearest: coverage 128 with layers 200 over backdrop
        // 100 gives (25600 + 12700 + 127) / 255 = 150.
        const auto blend = [&](int from, int to) {
            for (int c = from; c < to; ++c) out[c] = std::uint8_t((a[c] * out[c] + (255 - a[c]) * back[c] + 127) / 255);
        };
        // A row with no fully covered sample has the run {0, 0}, so the second call blends its
        // whole width.
        blend(0, first);
        blend(last, n);
    }
}

// Composes rows [firstRow, firstRow + rowCount) of one plane, counted from the top of the box. A
// single layer is stored straight away; several are added up in `rows.sum` layer by layer and
// divided at the end, so rounding to bytes happens once rather than per layer.
void composeRows(const PlaneWork& w, const std::vector<Layer>& layers, int firstRow, int rowCount, Rows& rows) {
    const int n = w.box.width();
    const int count = int(layers.size());
    // The same scratch serves luma and chroma, whose widths differ. Stale contents do no harm,
    // because the tags are cleared before a layer reads from here.
    for (auto& f : rows.fetched) f.resize(std::size_t(n));
    rows.mixed.resize(std::size_t(n));
    if (count > 1) rows.sum.assign(std::size_t(n) * std::size_t(rowCount), 0);
    for (int l = 0; l < count; ++l) {
        const ColumnTaps& taps = (*w.taps)[std::size_t(l)];
        const Axis axis = (*w.rows)[std::size_t(l)];
        const Overlay* overlay = layers[std::size_t(l)].overlay;
        const PlaneSource& source = (*w.sources)[std::size_t(l)];
        // Row numbers left by another layer, plane or band would otherwise match and return
        // samples of the wrong picture.
        rows.tag[0] = rows.tag[1] = -1;
        for (int r = 0; r < rowCount; ++r) {
            const int row = firstRow + r;
            const PlaneKernels::RowTap tap = PlaneKernels::rowTap(axis, row, source.height);
            // Asking for the upper row while protecting the lower one, then the reverse, keeps
            // both pointers valid together and also reuses a cached row when the picture is
            // flipped vertically.
            const std::int16_t* a = rows.row(source, taps, tap.index, tap.index + 1);
            const std::int16_t* b = rows.row(source, taps, tap.index + 1, tap.index);
            // The pointer's rows, if any, in this plane.
            int from = 0, to = 0;
            std::size_t at = 0;
            if (overlay) {
                // The overlay's box is in luma pixels of the canvas with even edges, so halving it
                // for chroma is exact.
                const int oy0 = overlay->box.y0 / w.scale, oy1 = overlay->box.y1 / w.scale;
                const int ox0 = overlay->box.x0 / w.scale, ox1 = overlay->box.x1 / w.scale;
                const int y = w.box.y0 + row;
                if (y >= oy0 && y < oy1) {
                    from = std::max(ox0, w.box.x0);
                    to = std::min(ox1, w.box.x1);
                    // Index of the first visible overlay sample, skipping columns cut off by the
                    // box's left edge. An overlay from column 10 to 20, in a box starting at 12,
                    // on its row 3: 3 x 10 + 2 = 32.
                    at = std::size_t(y - oy0) * std::size_t(ox1 - ox0) + std::size_t(std::max(from - ox0, 0));
                }
            }
            // Without an overlay on this row the mix can go into the sum in one pass. With one,
            // the mixed row is needed by itself first, since the overlay must cover this layer
            // alone and not the layers added before.
            if (count > 1 && from >= to) {
                PlaneKernels::verticalAdd(a, b, tap.weight, n, rows.sum.data() + std::size_t(r) * std::size_t(n));
                continue;
            }
            std::int16_t* mixed = rows.mixed.data();
            PlaneKernels::vertical(a, b, tap.weight, n, mixed);
            if (from < to)
                PlaneKernels::over(mixed + (from - w.box.x0), overlay->color[w.colorPlane].data() + at,
                                   overlay->keep[w.keepPlane].data() + at, to - from);
            if (count == 1)
                PlaneKernels::store(mixed, n, w.target + std::ptrdiff_t(w.box.y0 + row) * w.targetStride + w.box.x0);
            else
                PlaneKernels::add(mixed, rows.sum.data() + std::size_t(r) * std::size_t(n), n);
        }
    }
    if (count > 1)
        for (int r = 0; r < rowCount; ++r)
            PlaneKernels::storeMean(rows.sum.data() + std::size_t(r) * std::size_t(n), count, n,
                                    w.target + std::ptrdiff_t(w.box.y0 + firstRow + r) * w.targetStride + w.box.x0);
    // Works on the finished bytes in the target, so it has to come after the store or the mean.
    applyCoverage(w, firstRow, rowCount);
}

}  // namespace

// Each 2 x 2 block gives four luma samples and one chroma sample. As the colours are
// premultiplied, the offsets 16 and 128 are scaled by alpha too; `over` can then simply add the
// colour to what is kept of the row.
Overlay overlayFromBGRA(const std::uint8_t* bgra, std::ptrdiff_t stride, PlaneBox box) {
    Overlay o;
    o.box = box;
    const int w = box.width(), h = box.height();
    // An empty box leaves the planes empty; composeRows finds no columns or rows inside it and
    // never reads them.
    if (w <= 0 || h <= 0) return o;
    const std::size_t cw = std::size_t(w / 2), ch = std::size_t(h / 2);
    o.color[0].resize(std::size_t(w) * std::size_t(h));
    o.keep[0].resize(o.color[0].size());
    for (int c = 1; c < 3; ++c) o.color[c].resize(cw * ch);
    o.keep[1].resize(cw * ch);
    // Scales blue minus luma and red minus luma from their full swing to the 224 codes of
    // limited-range chroma.
    constexpr double cb = 224.0 / 255 / (2 * (1 - kb)), cr = 224.0 / 255 / (2 * (1 - kr));
    for (int j = 0; j < h / 2; ++j) {
        for (int i = 0; i < w / 2; ++i) {
            double alpha = 0, u = 0, v = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = 2 * i + dx, y = 2 * j + dy;
                    const std::uint8_t* p = bgra + std::ptrdiff_t(y) * stride + x * 4;
                    const double a = p[3] / 255.0, luma = kr * p[2] + kg * p[1] + kb * p[0];
                    const std::size_t at = std::size_t(y) * std::size_t(w) + std::size_t(x);
                    // Opaque white gives 16 + 219 = 235, stored as 3760; a fully transparent pixel
                    // gives 0 and keeps the row below.
                    o.color[0][at] = sixteenths(16 * a + 219.0 / 255 * luma);
                    o.keep[0][at] = keepOf(a);
                    alpha += a / 4;
                    u += (128 * a + cb * (p[0] - luma)) / 4;
                    v += (128 * a + cr * (p[2] - luma)) / 4;
                }
            }
            const std::size_t at = std::size_t(j) * cw + std::size_t(i);
            o.color[1][at] = sixteenths(u);
            o.color[2][at] = sixteenths(v);
            o.keep[1][at] = keepOf(alpha);
        }
    }
    return o;
}

// Renders the parts that do not change between frames once, as bytes, and finds per row the
// stretch where blending can be skipped.
Backdrop makeBackdrop(const Image& background, const Image& coverage, int width, int height, PlaneBox box) {
    Backdrop b;
    b.width = width;
    b.height = height;
    b.box = box;
    b.planes[0].resize(std::size_t(width) * std::size_t(height));
    b.planes[1].resize(std::size_t(width / 2) * std::size_t(height / 2));
    b.planes[2].resize(b.planes[1].size());
    renderYUV420(background, {0, 0, width, height}, b.planes[0].data(), width, b.planes[1].data(), width / 2,
                 b.planes[2].data(), width / 2);

    const int w = box.width(), h = box.height();
    std::vector<std::uint8_t> bgra(std::size_t(w) * std::size_t(h) * 4);
    // Box rows count down from the top, whereas the rectangle asked for here counts up from the
    // bottom: on a canvas 1080 high, a box from 100 to 900 starts at 1080 - 900 = 180.
    renderBGRA(coverage, {box.x0, height - box.y1, w, h}, bgra.data(), std::ptrdiff_t(w) * 4);
    b.coverage[0].resize(std::size_t(w) * std::size_t(h));
    for (std::size_t i = 0; i < b.coverage[0].size(); ++i) b.coverage[0][i] = bgra[i * 4 + 3];
    b.coverage[1].resize(std::size_t(w / 2) * std::size_t(h / 2));
    for (int j = 0; j < h / 2; ++j)
        for (int i = 0; i < w / 2; ++i) {
            const auto at = [&](int x, int y) { return int(b.coverage[0][std::size_t(y) * std::size_t(w) + std::size_t(x)]); };
            // Rounded mean of the four luma coverages under a chroma sample; two full and two
            // empty ones give (510 + 2) / 4 = 128.
            b.coverage[1][std::size_t(j) * std::size_t(w / 2) + std::size_t(i)] =
                std::uint8_t((at(2 * i, 2 * j) + at(2 * i + 1, 2 * j) + at(2 * i, 2 * j + 1) + at(2 * i + 1, 2 * j + 1) + 2) / 4);
        }
    for (int p = 0; p < 2; ++p) {
        const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
        b.covered[p].resize(std::size_t(ph));
        for (int r = 0; r < ph; ++r) {
            const std::uint8_t* a = b.coverage[p].data() + std::size_t(r) * std::size_t(pw);
            // The longest run of full coverage; the rest of the row gets blended.
            int best = 0, bestFirst = 0, run = 0;
            for (int c = 0; c < pw; ++c) {
                run = a[c] == 255 ? run + 1 : 0;
                // A run of 3 ending at column 9 starts at 7. Only one run is kept per row; full
                // samples outside it go through the blend, which returns them unchanged at
                // coverage 255.
                if (run > best) best = run, bestFirst = c - run + 1;
            }
            b.covered[p][std::size_t(r)] = {bestFirst, bestFirst + best};
        }
    }
    return b;
}

void compose(const YUVPlanes& source, const std::vector<Layer>& layers, const Backdrop& backdrop,
             const YUVTarget& target, int threads) {
    const PlaneBox box = backdrop.box;
    // The backdrop around the box.
    for (int p = 0; p < 3; ++p) {
        const int s = p ? 2 : 1;
        const int pw = backdrop.width / s, ph = backdrop.height / s;
        const PlaneBox b{box.x0 / s, box.y0 / s, box.x1 / s, box.y1 / s};
        const std::uint8_t* from = backdrop.planes[p].data();
        for (int r = 0; r < ph; ++r) {
            std::uint8_t* out = target.data[p] + std::ptrdiff_t(r) * target.stride[p];
            const std::uint8_t* in = from + std::size_t(r) * std::size_t(pw);
            // Rows crossing the box get only their left and right margins, since the layers
            // overwrite the rest.
            if (r < b.y0 || r >= b.y1 || b.isEmpty()) {
                std::memcpy(out, in, std::size_t(pw));
            } else {
                std::memcpy(out, in, std::size_t(b.x0));
                std::memcpy(out + b.x1, in + b.x1, std::size_t(pw - b.x1));
            }
        }
    }
    if (box.isEmpty() || layers.empty()) return;
    const PlaneBox chromaBox{box.x0 / 2, box.y0 / 2, box.x1 / 2, box.y1 / 2};
    // Sources, columns and rows of every layer, made once and shared by the bands.
    std::vector<PlaneSource> sources[3];
    std::vector<ColumnTaps> lumaTaps, chromaTaps;
    std::vector<Axis> lumaRows, chromaRows;
    for (const Layer& l : layers) {
        const YUVPlanes& from = l.source ? *l.source : source;
        const int cw = (from.width + 1) / 2, ch = (from.height + 1) / 2;
        for (int p = 0; p < 3; ++p)
            sources[p].push_back({from.data[p], from.stride[p], p ? cw : from.width, p ? ch : from.height});
        // The origin is moved to the box's left edge, so tap 0 belongs to output column box.x0;
        // the rows are shifted in the same way to the box's top.
        lumaTaps.push_back(PlaneKernels::columnTaps({l.x.origin + l.x.step * box.x0, l.x.step}, box.width(), from.width));
        lumaRows.push_back({l.y.origin + l.y.step * box.y0, l.y.step});
        // A chroma sample covers a 2 x 2 block; source chroma is sited at even luma
        // columns and between luma rows.
        const Axis cx{(l.x.origin + 0.5 * l.x.step) / 2, l.x.step};
        // Output chroma sample c is centred at luma 2c + 0.5, hence the half step on both axes.
        // Source chroma row k lies at luma row 2k + 0.5, hence the further 0.5 taken off here
        // only. An unscaled, unshifted layer gets origins 0.25 across and 0 down.
        const Axis cy{(l.y.origin + 0.5 * l.y.step - 0.5) / 2, l.y.step};
        chromaTaps.push_back(PlaneKernels::columnTaps({cx.origin + cx.step * chromaBox.x0, cx.step}, chromaBox.width(), cw));
        chromaRows.push_back({cy.origin + cy.step * chromaBox.y0, cy.step});
    }
    PlaneWork planes[3];
    for (int p = 0; p < 3; ++p) {
        PlaneWork& w = planes[p];
        w.sources = &sources[p];
        w.target = target.data[p];
        w.targetStride = target.stride[p];
        w.box = p ? chromaBox : box;
        w.taps = p ? &chromaTaps : &lumaTaps;
        w.rows = p ? &chromaRows : &lumaRows;
        w.colorPlane = p;
        w.keepPlane = p ? 1 : 0;
        w.scale = p ? 2 : 1;
        w.backdrop = backdrop.planes[p].data();
        w.backdropStride = p ? backdrop.width / 2 : backdrop.width;
        w.coverage = backdrop.coverage[p ? 1 : 0].data();
        w.covered = &backdrop.covered[p ? 1 : 0];
    }

    // Bands of 32 luma rows (16 chroma rows) keep a band's sums in the cache.
    constexpr int bandRows = 32;
    // Rounded up, so a box 100 rows high makes 4 bands, the last with 4 rows.
    const int bands = (box.height() + bandRows - 1) / bandRows;
    auto body = [&](int band) {
        thread_local Rows rows;
        const int first = band * bandRows;
        const int count = std::min(bandRows, box.height() - first);
        composeRows(planes[0], layers, first, count, rows);
        // Halving is exact because the band size and the box's edges are even: luma rows 96 to 99
        // go with chroma rows 48 and 49.
        for (int p = 1; p < 3; ++p) composeRows(planes[p], layers, first / 2, count / 2, rows);
    };
    BandPool::run(bands, threads, body);
}

// The returned planes point into `storage`, so they hold only until it is resized or reused, and
// `source` must not lie in it.
YUVPlanes halve(const YUVPlanes& source, std::vector<std::uint8_t>& storage, int threads) {
    YUVPlanes half;
    half.width = (source.width + 1) / 2;
    half.height = (source.height + 1) / 2;
    half.matrix = source.matrix;
    half.range = source.range;
    const int sw[3] = {source.width, (source.width + 1) / 2, (source.width + 1) / 2};
    const int sh[3] = {source.height, (source.height + 1) / 2, (source.height + 1) / 2};
    const int hw[3] = {half.width, (half.width + 1) / 2, (half.width + 1) / 2};
    const int hh[3] = {half.height, (half.height + 1) / 2, (half.height + 1) / 2};
    const std::size_t sizes[3] = {std::size_t(hw[0]) * std::size_t(hh[0]), std::size_t(hw[1]) * std::size_t(hh[1]),
                                  std::size_t(hw[2]) * std::size_t(hh[2])};
    storage.resize(sizes[0] + sizes[1] + sizes[2]);
    std::uint8_t* out[3] = {storage.data(), storage.data() + sizes[0], storage.data() + sizes[0] + sizes[1]};
    for (int p = 0; p < 3; ++p) {
        half.data[p] = out[p];
        half.stride[p] = hw[p];
    }
    // Luma: 2 x 2 box means, as the float pipeline's mip levels. Chroma: a level-1 chroma
    // sample must sit at luma column 2k of its level, which is chroma column 2k + 1/4 of the
    // source: a 2-wide box there weighs source columns 2k - 1, 2k, 2k + 1 by 1/8, 1/2, 3/8.
    // Vertically chroma sits between luma rows at every level, so rows pair up as luma's do.
    constexpr int bandRows = 32;
    // Bands are counted in luma rows. Chroma takes half as many per band, and the clamp to its own
    // height below ends the last band, also for odd sizes.
    const int bands = (hh[0] + bandRows - 1) / bandRows;
    auto body = [&](int band) {
        for (int p = 0; p < 3; ++p) {
            const int first = p ? band * bandRows / 2 : band * bandRows;
            const int last = std::min(p ? (band + 1) * bandRows / 2 : (band + 1) * bandRows, hh[p]);
            const std::ptrdiff_t stride = source.stride[p];
            for (int y = first; y < last; ++y) {
                // Past the bottom edge the last row is paired with itself: of 5 rows, output row 2
                // reads row 4 twice.
                const std::uint8_t* a = source.data[p] + std::ptrdiff_t(std::min(2 * y, sh[p] - 1)) * stride;
                const std::uint8_t* b = source.data[p] + std::ptrdiff_t(std::min(2 * y + 1, sh[p] - 1)) * stride;
                std::uint8_t* o = out[p] + std::ptrdiff_t(y) * hw[p];
                const int edge = sw[p] - 1;
                if (p == 0) {
                    const int inside = sw[0] / 2;  // outputs whose both columns lie inside
                    for (int x = 0; x < inside; ++x)
                        o[x] = std::uint8_t((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
                    for (int x = inside; x < hw[0]; ++x) o[x] = std::uint8_t((a[edge] + b[edge] + 1) >> 1);
                } else {
                    for (int x = 0; x < hw[p]; ++x) {
                        // The left neighbour is clamped at column 0 and the right one at the last.
                        // Over both rows the weights add up to 16, so adding 8 and shifting by 4
                        // rounds, and a flat area keeps its value.
                        const int l = std::max(2 * x - 1, 0), c = std::min(2 * x, edge), r = std::min(2 * x + 1, edge);
                        o[x] = std::uint8_t((a[l] + b[l] + 4 * (a[c] + b[c]) + 3 * (a[r] + b[r]) + 8) >> 4);
                    }
                }
            }
        }
    };
    BandPool::run(bands, threads, body);
    return half;
}

}  // namespace reelwright::PlanarComposite

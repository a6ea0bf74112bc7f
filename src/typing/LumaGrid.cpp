#include "typing/LumaGrid.h"

#include <algorithm>
#include <cassert>

namespace reelwright {

namespace {

/// Means of `cells` runs of `Cell` column sums, each over `count` pixels.
template <int Cell>
void reduce(const std::uint16_t* sums, std::uint8_t* out, int cells, std::uint32_t count) {
    for (int c = 0; c < cells; ++c) {
        std::uint32_t total = 0;
        for (int k = 0; k < Cell; ++k) total += sums[c * Cell + k];
        out[c] = std::uint8_t((total + count / 2) / count);
    }
}

void reduceAny(const std::uint16_t* sums, std::uint8_t* out, int cells, int cell, std::uint32_t count) {
    for (int c = 0; c < cells; ++c) {
        std::uint32_t total = 0;
        for (int k = 0; k < cell; ++k) total += sums[c * cell + k];
        out[c] = std::uint8_t((total + count / 2) / count);
    }
}

}  // namespace

LumaGrid LumaGrid::ofPlane(const std::uint8_t* plane, std::ptrdiff_t stride, int width, int height, int cell) {
    assert(cell >= 1);
    LumaGrid g;
    g.cell = cell;
    g.pictureWidth = width;
    g.pictureHeight = height;
    g.columns = (width + cell - 1) / cell;
    g.rows = (height + cell - 1) / cell;
    g.luma.resize(std::size_t(g.columns) * g.rows);
    // Column sums of a band of rows first (a plain, vectorisable loop over the row, 16-bit
    // lanes: a band of up to 257 rows can't overflow them), then the cells' sums from them:
    // each pixel is read once.
    assert(cell <= 257);
    std::vector<std::uint16_t> sums(static_cast<std::size_t>(width));
    for (int r = 0; r < g.rows; ++r) {
        const int y0 = r * cell, y1 = std::min(height, y0 + cell);
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* row = plane + std::ptrdiff_t(y) * stride;
            std::uint16_t* out = sums.data();
            for (int x = 0; x < width; ++x) out[x] = std::uint16_t(out[x] + row[x]);
        }
        std::uint8_t* cells = g.luma.data() + std::size_t(r) * g.columns;
        const std::uint32_t full = std::uint32_t(cell * (y1 - y0));
        const int whole = width / cell;  // cells of full width
        switch (cell) {  // the usual sides with a fixed stride, which the compiler unrolls
        case 4: reduce<4>(sums.data(), cells, whole, full); break;
        case 8: reduce<8>(sums.data(), cells, whole, full); break;
        default: reduceAny(sums.data(), cells, whole, cell, full); break;
        }
        if (whole < g.columns) {
            std::uint32_t total = 0;
            for (int x = whole * cell; x < width; ++x) total += sums[std::size_t(x)];
            const std::uint32_t count = std::uint32_t((width - whole * cell) * (y1 - y0));
            cells[whole] = std::uint8_t((total + count / 2) / count);
        }
    }
    return g;
}

LumaGrid LumaGrid::of(const VideoFrame& frame, int cell) {
    const AVFrame* f = frame.frame.get();
    LumaGrid g;
    if (frame.layout == VideoFrame::Layout::yuv420) {
        g = ofPlane(f->data[0], f->linesize[0], frame.width, frame.height, cell);
    } else {
        // Luma from BGRA with integer BT.709-like weights; only differences matter here.
        std::vector<std::uint8_t> plane(std::size_t(frame.width) * frame.height);
        for (int y = 0; y < frame.height; ++y) {
            const std::uint8_t* px = f->data[0] + std::ptrdiff_t(y) * f->linesize[0];
            std::uint8_t* out = plane.data() + std::size_t(y) * frame.width;
            for (int x = 0; x < frame.width; ++x, px += 4)
                out[x] = std::uint8_t((px[0] * 18 + px[1] * 183 + px[2] * 55) >> 8);
        }
        g = ofPlane(plane.data(), frame.width, frame.width, frame.height, cell);
    }
    g.time = frame.time;
    return g;
}

}  // namespace reelwright

#include "typing/LumaGrid.h"

#include <algorithm>
#include <cassert>

namespace reelwright {

LumaGrid LumaGrid::ofPlane(const std::uint8_t* plane, std::ptrdiff_t stride, int width, int height, int cell) {
    assert(cell >= 1);
    LumaGrid g;
    g.cell = cell;
    g.pictureWidth = width;
    g.pictureHeight = height;
    g.columns = (width + cell - 1) / cell;
    g.rows = (height + cell - 1) / cell;
    g.luma.resize(std::size_t(g.columns) * g.rows);
    // Column sums of a band of rows first (a plain, vectorisable loop over the row), then the
    // cells' sums from them: each pixel is read once.
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(width));
    for (int r = 0; r < g.rows; ++r) {
        const int y0 = r * cell, y1 = std::min(height, y0 + cell);
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* row = plane + std::ptrdiff_t(y) * stride;
            for (int x = 0; x < width; ++x) sums[std::size_t(x)] += row[x];
        }
        for (int c = 0; c < g.columns; ++c) {
            const int x0 = c * cell, x1 = std::min(width, x0 + cell);
            std::uint32_t total = 0;
            for (int x = x0; x < x1; ++x) total += sums[std::size_t(x)];
            const std::uint32_t count = std::uint32_t((x1 - x0) * (y1 - y0));
            g.luma[std::size_t(r) * g.columns + c] = std::uint8_t((total + count / 2) / count);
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

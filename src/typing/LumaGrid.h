#pragma once

#include <cstdint>
#include <vector>

#include "media/MovieReader.h"

namespace reelwright {

/// A picture's brightness on a coarse grid: the mean luma (0-255) of each `cell` x `cell`
/// block of recording pixels, the blocks on the right and bottom edges cut short. A glyph's
/// stroke still moves its block's mean by tens of levels, while the encoder's flicker on
/// still text averages out, so comparing two grids tells where a picture changed at a
/// sixteenth of the cost of comparing pixels. A plain value.
///
/// Example: a 1920 x 1080 frame with 4-pixel cells gives a 480 x 270 grid; the cell at
/// column 10, row 2 covers pixels x 40-43, y 8-11.
struct LumaGrid {
    double time = 0;  ///< the picture's presentation time, seconds
    int cell = 1;     ///< recording pixels per cell side
    int columns = 0;
    int rows = 0;
    int pictureWidth = 0;  ///< the picture's size in pixels
    int pictureHeight = 0;
    std::vector<std::uint8_t> luma;  ///< rows top to bottom, `columns` cells each

    std::uint8_t at(int column, int row) const { return luma[std::size_t(row) * columns + column]; }

    /// The grid of a decoded picture (4:2:0: its luma plane; BGRA: luma from B, G, R).
    /// `cell` >= 1. Borrows the frame for the call.
    static LumaGrid of(const VideoFrame& frame, int cell);
    /// The grid of a luma plane of `width` x `height` pixels, `stride` bytes a row.
    static LumaGrid ofPlane(const std::uint8_t* plane, std::ptrdiff_t stride, int width, int height, int cell);
};

}  // namespace reelwright

#pragma once

#include <cstdint>

#include "compose/Geometry.h"
#include "compose/Image.h"

namespace reelwright {

/// The pointer picture that every composed frame draws at the tracked pointer
/// position: premultiplied sRGB pixels at 8 x the pointer's size in points
/// (width and height truncated), its size in points, and its hot spot in
/// points from the picture's top-left corner (x right, y down).
///
/// A plain value: copies share the picture, which never changes. Made once
/// per run, read from any thread.
struct CursorArt {
    Image image;
    Size pointSize;
    Point hotSpot;

    /// Pixels per point of the picture.
    static constexpr double pictureScale = 8;
    /// The size and hot spot of the built-in arrow.
    static constexpr Size fallbackSize{17, 23};
    static constexpr Point fallbackHotSpot{4, 4};

    /// The cursor theme's arrow ("left_ptr", else "default") at the largest
    /// size the theme has, through libXcursor (theme from XCURSOR_THEME, else
    /// "default"); the fallback when no theme provides one. Needs no display.
    static CursorArt system();

    /// The built-in arrow drawn at `size` points (a size below 1 x 1 point, or
    /// not finite, becomes 17 x 23) with hot spot (4, 4).
    static CursorArt fallback(Size size = fallbackSize);
};

/// Draws the built-in arrow into premultiplied BGRA pixels (row 0 at the top)
/// of `pixelWidth` x `pixelHeight`, at `scale` pixels per point: a closed
/// seven-point polygon from its tip at (4, 4) points from the top-left, black
/// fill, white 1.5-point stroke with round joins, anti-aliased. Only
/// `size.height` places it vertically (the picture's bottom edge lies
/// `size.height` points below its top). `pixels` is borrowed for the call and
/// overwritten.
void drawFallbackArrow(std::uint8_t* pixels, int pixelWidth, int pixelHeight, std::ptrdiff_t stride, Size size,
                       double scale = CursorArt::pictureScale);

}  // namespace reelwright

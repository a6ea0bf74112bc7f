/*
 * Works out the output's pixel size from the size class and shape. Fixed shapes are built from a
 * line count, with the 16:9 width and the lines swapped for portrait. The automatic shape passes a
 * width to FrameComposer::layout, which settles the canvas from the recording and the padding;
 * padding has no effect on the other shapes.
 */
#include "render/ExportCanvas.h"

#include "compose/FrameComposer.h"

namespace reelwright {

namespace {

using SizeClass = ExportChoices::Size;
using Shape = ExportChoices::Shape;

/// The class's frame height (its short side for fixed shapes); the recording's for "original".
std::int64_t lines(SizeClass size, const RecordingSession& session) {
    switch (size) {
    case SizeClass::original: return session.height;
    case SizeClass::p2160: return 2160;
    case SizeClass::p1440: return 1440;
    case SizeClass::p1080: return 1080;
    case SizeClass::p720: return 720;
    case SizeClass::p480: return 480;
    }
    return 1080;
}

// Rounds to the nearest whole number and then clears the lowest bit, so an odd result goes down:
// 853.33 becomes 853, then 852. That is why wide gives 480 lines their 854 directly.
std::int64_t even(double v) { return std::int64_t(v + 0.5) & ~std::int64_t(1); }

/// The 16:9 width of `h` lines (480 lines: the customary 854).
std::int64_t wide(std::int64_t h) { return h == 480 ? 854 : even(double(h) * 16 / 9); }

}  // namespace

ExportCanvas::PixelSize ExportCanvas::size(const ExportChoices& choices, const RecordingSession& session,
                                           double padding) {
    const std::int64_t h = lines(choices.size, session);
    switch (choices.shape) {
    case Shape::automatic: {
        const std::int64_t widest = choices.size == SizeClass::original ? session.width
                                    : wide(h);
        const auto canvas = FrameComposer::layout(session, padding, widest).canvas;
        return {canvas.width, canvas.height};
    }
    case Shape::landscape16x9: return {wide(h), h};
    case Shape::portrait9x16: return {h, wide(h)};
    case Shape::square1x1: return {h, h};
    case Shape::standard4x3: return {even(h * 4.0 / 3.0), h};
    }
    return {};
}

}  // namespace reelwright

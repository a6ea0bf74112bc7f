#pragma once

#include <cstdint>

namespace reelwright {

/// The frame a `FrameComposer` is asked to make: either a width class, whose height follows
/// the recording (the classic rule of `FrameComposer::layout`), or an exact canvas of any
/// shape. An exact canvas either centres the whole screen as a card inside it, or, with
/// `follow`, fills it with the card and shows the part of the screen of the card's shape that
/// the camera follows the pointer through. A plain value.
struct OutputFrame {
    /// A width class: the canvas is at most `widthClass` wide (the classic export: 1920).
    OutputFrame(std::int64_t widthClass = 1920) : width(widthClass) {}  // NOLINT: a width is a frame
    /// A canvas of exactly `w` x `h` pixels (even, > 0).
    static OutputFrame exact(std::int64_t w, std::int64_t h, bool follow) {
        OutputFrame f(w);
        f.height = h;
        f.follow = follow;
        return f;
    }

    std::int64_t width = 1920;  ///< pixels: the class, or the exact width
    std::int64_t height = 0;    ///< pixels; 0 for a width class
    bool follow = false;        ///< exact canvases only: the card shows a crop the camera moves

    bool isExact() const { return height > 0; }
    bool operator==(const OutputFrame&) const = default;
};

}  // namespace reelwright

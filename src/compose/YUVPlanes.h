#pragma once

#include <cstddef>
#include <cstdint>

namespace reelwright {

/// The colour matrix of a YUV source.
enum class YUVMatrix { bt709, bt601 };
/// The value range of a YUV source: limited (16...235 luma) or full (0...255).
enum class YUVRange { limited, full };

/// Borrowed 8-bit planar YUV 4:2:0 pixels: plane 0 luma, 1 Cb, 2 Cr; chroma
/// planes hold (width + 1) / 2 x (height + 1) / 2 samples. Row 0 is the top row.
struct YUVPlanes {
    const std::uint8_t* data[3] = {};
    std::ptrdiff_t stride[3] = {};
    int width = 0;
    int height = 0;
    YUVMatrix matrix = YUVMatrix::bt709;
    YUVRange range = YUVRange::limited;
};

/// Borrowed writable 4:2:0 planes (e.g. an encoder's frame), sized by whoever fills them.
struct YUVTarget {
    std::uint8_t* data[3] = {};
    std::ptrdiff_t stride[3] = {};
};

/// Whole pixels of a plane, counted from its top-left corner: columns x0 ... x1 - 1,
/// rows y0 ... y1 - 1.
struct PlaneBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    friend bool operator==(const PlaneBox&, const PlaneBox&) = default;
};

}  // namespace reelwright

#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "compose/Image.h"
#include "compose/PlaneKernels.h"
#include "compose/YUVPlanes.h"

namespace reelwright {

/// Composes the screen part of a frame straight from a captured 4:2:0 frame
/// into 4:2:0 output planes: the average of several placements of the source
/// (one per motion-blur sub-frame), each with an optional premultiplied
/// overlay (the pointer) on top. Every step is linear in the YUV values, so
/// this gives the picture the float pipeline gives for BT.709 limited-range
/// input and output, without turning each sub-frame into RGB and back.
namespace PlanarComposite {

/// A premultiplied picture in the planes' own terms, covering `box` (even
/// edges, in output luma pixels). Samples are in sixteenths of a code value;
/// `keep` is 1 - alpha in 1/32768.
struct Overlay {
    PlaneBox box;
    std::vector<std::int16_t> color[3];  ///< luma at full size, chroma at half size
    std::vector<std::int16_t> keep[2];   ///< for luma, and for both chroma planes
};

/// Converts premultiplied 8-bit sRGB BGRA pixels (rows of `stride` bytes,
/// covering `box`, whose edges must be even) to an overlay, BT.709 limited range.
Overlay overlayFromBGRA(const std::uint8_t* bgra, std::ptrdiff_t stride, PlaneBox box);

/// One placement of the source: luma column c and row r of the output sit at
/// texel-centre coordinates x.origin + x.step * c and y.origin + y.step * r of
/// the source's luma plane.
struct Layer {
    PlaneKernels::Axis x, y;
    const Overlay* overlay = nullptr;  ///< drawn over this layer only, if any
    const YUVPlanes* source = nullptr;  ///< read instead of the common source (a mip level), if set
};

/// The source's next mip level: 4:2:0 planes of half its size per axis (odd sizes round
/// up, repeating the last row or column), luma the 2 x 2 box means, chroma filtered to keep
/// the source's siting (at even luma columns, between luma rows). A placement shrinking
/// the source below half size reads a level instead, as the float pipeline does, where
/// bilinear sampling would skip texels. The planes live in `storage`, which is reused.
/// Spread over the band pool (at most `threads` threads, 0: all).
YUVPlanes halve(const YUVPlanes& source, std::vector<std::uint8_t>& storage, int threads = 0);

/// What lies under the layers and stays the same from frame to frame: the
/// backdrop as planes of the whole canvas, and how much of the layers shows
/// (the card's mask) over `box`, the even-edged part of the canvas they cover.
struct Backdrop {
    int width = 0, height = 0;          ///< the canvas
    std::vector<std::uint8_t> planes[3];  ///< rows of width (luma) or width / 2 (chroma) samples
    PlaneBox box;
    std::vector<std::uint8_t> coverage[2];  ///< over `box`: luma, and chroma (2 x 2 means); 255 = all layers
    /// Per row of `box` and plane kind: the columns [first, last) (relative to the box) fully covered.
    std::vector<std::pair<int, int>> covered[2];
};

/// The backdrop for an even-sized canvas: `background` rendered over it and
/// `coverage` (any image; its alpha counts) over `box`.
Backdrop makeBackdrop(const Image& background, const Image& coverage, int width, int height, PlaneBox box);

/// Writes the whole canvas of `backdrop` into `target`: the backdrop, and over
/// `backdrop.box` the mean of `layers` shown through the coverage. Every source
/// needs at least 2 x 2 chroma samples; 1 ... 16 layers. Spread over the band pool (at
/// most `threads` threads, 0: all).
void compose(const YUVPlanes& source, const std::vector<Layer>& layers, const Backdrop& backdrop,
             const YUVTarget& target, int threads = 0);

}  // namespace PlanarComposite

}  // namespace reelwright

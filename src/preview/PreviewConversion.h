#pragma once

#include <cstddef>
#include <cstdint>

#include "compose/YUVPlanes.h"

namespace reelwright {

/// Turns the composer's 4:2:0 planes (BT.709, limited range, chroma the mean of each 2 x 2
/// block, as `FrameComposer::renderYUV420` writes them) into opaque 8-bit BGRA, row 0 at
/// the top: chroma is interpolated bilinearly between the block centres (weights 3/4 and
/// 1/4 each way, edges repeated), the matrix is applied in 16-bit fixed point and rounded to
/// nearest. Rows are spread over the band pool; `planes` and `bgra` are borrowed for the call.
void yuv420ToBGRA(const YUVPlanes& planes, std::uint8_t* bgra, std::ptrdiff_t stride);

}  // namespace reelwright

#pragma once

#include <cstddef>
#include <cstdint>

namespace reelwright::YuvConversion {

/// Converts full-range 8-bit BGRX pixels (little-endian 0x00RRGGBB, as the X server
/// delivers them) to BT.709 limited-range 4:2:0 planes, as the movie is tagged.
///
/// Luma is exact to within rounding (±1 of the real-valued formula); each chroma
/// sample is taken from the average of its 2 × 2 block. `width` and `height` must be
/// even. Buffers are borrowed for the call. Written here because swscale's exact
/// path (SWS_BILINEAR) is the slowest stage of a frame at 60 per second and its fast
/// modes shift luma; the capture benchmark reports the ratio between the two.
void fromBgrx(const std::uint8_t* source, std::ptrdiff_t sourceStride, int width, int height,
              std::uint8_t* y, std::ptrdiff_t yStride, std::uint8_t* u, std::ptrdiff_t uStride,
              std::uint8_t* v, std::ptrdiff_t vStride);

}  // namespace reelwright::YuvConversion

#pragma once
// Internal to the image engine.

#include <cstdint>

#include "compose/ImageNode.h"

namespace reelwright::imaging {

/// The row loops of sampling sources on the float path (BGRA8 and 4:2:0 pixels to float
/// BGRA premultiplied) and of making mip levels. Each loop has an AVX2 form and a portable
/// form with exactly the same results, chosen by `simd::form()`. Stateless; any thread.
namespace SampleKernels {

/// 4:2:0 codes to unit RGB: value = (code - offset) x scale, then the matrix.
struct YUVCoefficients {
    float yOffset, yScale, cScale;  // value = (code - offset) * scale
    float rCr, gCb, gCr, bCb;
};
YUVCoefficients coefficients(const YUVNode& n);

/// One source row of a level, vertically interpolated between rows `a` and `b` (`fy` of
/// the way): tmp[j] = texel column (k0 + j) for j in [0, count), columns clamped to the
/// level's `levelWidth`, times `scale` (which carries 1/255, the row coverage and the weight).
void verticalBGRA(const std::uint8_t* a, const std::uint8_t* b, float fy, float scale, int levelWidth, std::int64_t k0,
                  std::int64_t count, float* tmp);

/// Luma and chroma of one output row (`rowCoord` in texel rows from the top) over the
/// luma columns first ... last (inside the frame): y, u, v hold column (first - 1 + j) at
/// j, so one slot of slack lies on each side. u and v need room for 2 x (last - first) + 8
/// values: their second half is working space.
void yuvRow(const YUVNode& n, const YUVCoefficients& co, double rowCoord, std::int64_t first, std::int64_t last,
            float* y, float* u, float* v);

/// `count` pixels of luma and chroma as BGRA, clamped to unit range and times `scale`.
void yuvToBGRA(const float* y, const float* u, const float* v, std::int64_t count, const YUVCoefficients& co,
               float scale, float* out);

/// d[i] (=|+=) w0[i] x texel idx[i] + w1[i] x texel idx[i] + 1 of `tmp` (BGRA floats),
/// i in [0, n). `wx` holds the same weights laid out per column as w0 x 4, w1 x 4.
void horizontal(const float* tmp, const std::int32_t* idx, const float* w0, const float* w1, const float* wx,
                std::int64_t n, float* d, bool accumulate);

/// Texel index and bilinear weights of `count` columns at u0, u0 + step, ... (texel-centre
/// coordinates), clamped to -2 ... highest (texels beyond the edges repeat the edge, so
/// clamping changes nothing).
void columnTable(double u0, double step, double highest, std::int64_t count, std::int32_t* idx, float* w0,
                 float* w1);

/// Values already within 0...255, rounded to bytes.
void roundToBytes(const float* src, std::uint8_t* dst, std::int64_t n);

/// One row of the next mip level: each output pixel the rounded mean of a 2 x 2 block of
/// rows `a` and `b` (`w` pixels wide, the last column repeated), `outWidth` pixels.
void halveRow(const std::uint8_t* a, const std::uint8_t* b, int w, int outWidth, std::uint8_t* o);

}  // namespace SampleKernels

}  // namespace reelwright::imaging

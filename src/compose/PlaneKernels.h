#pragma once

#include <cstdint>
#include <vector>

#include "compose/SimdForm.h"

namespace reelwright {

/// Integer loops that resample and mix single 8-bit planes (one component of
/// planar YUV), the inner work of composing straight into an encoder's
/// planes. Intermediate samples are int16 in sixteenths of a code value
/// (0 ... 4080), so bilinear mixing and averaging lose nothing visible while
/// sixteen lanes fit one AVX2 register. Each loop has an AVX2 form and a
/// portable form with exactly the same results, chosen by `simd::form()`.
namespace PlaneKernels {

/// Output sample i of an axis sits at texel-centre coordinate `origin + step * i`
/// of the source plane.
struct Axis {
    double origin = 0;
    double step = 1;
};

/// The two source texels and their mix for each output column of one axis.
struct ColumnTaps {
    std::vector<std::int32_t> index;     ///< left texel; the right one is index + 1
    /// Per column the weights of the left and right texel in 1/64 (they add up
    /// to 64): a sixty-fourth of a pixel places a sample closer than any eye
    /// can tell, and byte weights let one instruction mix sixteen columns.
    std::vector<std::uint8_t> weights;
    /// Columns in groups of eight whose texels all lie within the 16 bytes of
    /// the row from `groupStart`: `groupShuffle` picks each column's two texels
    /// out of those bytes. Covers the leading `groupCount` groups.
    std::vector<std::int32_t> groupStart;
    std::vector<std::uint8_t> groupShuffle;  ///< 16 per group
    int groupCount = 0;
};

/// Taps of `count` output columns over a source row of `sourceSize` (>= 2)
/// texels; coordinates beyond the edges repeat the edge texel.
ColumnTaps columnTaps(Axis axis, int count, int sourceSize);

/// The source rows and mix of output row `i`: row `index` and `index + 1`,
/// the second weighted `weight` / 32768.
struct RowTap {
    int index = 0;
    std::int16_t weight = 0;
};
RowTap rowTap(Axis axis, int i, int sourceSize);

/// out[i] = 16 x the bilinear mix of `row` at the taps' columns.
void horizontal(const std::uint8_t* row, const ColumnTaps& taps, std::int16_t* out);
/// out[i] = a[i] + (b[i] - a[i]) x weight / 32768, rounded.
void vertical(const std::int16_t* a, const std::int16_t* b, std::int16_t weight, int n, std::int16_t* out);
/// sum[i] += the same mix: `vertical` and `add` in one pass.
void verticalAdd(const std::int16_t* a, const std::int16_t* b, std::int16_t weight, int n, std::uint16_t* sum);
/// row[i] = color[i] + row[i] x keep[i] / 32768, rounded: a premultiplied
/// overlay whose `keep` is 1 - alpha in the same scale.
void over(std::int16_t* row, const std::int16_t* color, const std::int16_t* keep, int n);
/// sum[i] += row[i].
void add(const std::int16_t* row, std::uint16_t* sum, int n);
/// out[i] = row[i] / 16, rounded.
void store(const std::int16_t* row, int n, std::uint8_t* out);
/// out[i] = sum[i] / (16 x samples), rounded (samples 1 ... 16).
void storeMean(const std::uint16_t* sum, int samples, int n, std::uint8_t* out);

/// The forms of these loops are those of the image engine (`SimdForm`), chosen in one place.
using Form = SimdForm;
using simd::bestForm;
using simd::form;
using simd::setForm;

}  // namespace PlaneKernels

}  // namespace reelwright

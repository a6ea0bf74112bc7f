#pragma once

#include <cstdint>
#include <span>

/// Mono float samples (the preview mixer's) in the formats a sound device takes: interleaved
/// over 1 or 2 channels, 32-bit float or 16-bit integers. Stateless; any thread.
namespace reelwright::SampleConversion {

/// Writes `mono` to `out` as `channels` interleaved float samples each (out.size() must be
/// mono.size() × channels), unchanged.
void toFloat(std::span<const float> mono, int channels, std::span<float> out);

/// The same as 16-bit integers: each sample scaled by 32767 and rounded, values beyond
/// full scale clipped (a click over a key sound may sum past 1, which would otherwise wrap
/// round to the opposite sign, a loud crack).
void toInt16(std::span<const float> mono, int channels, std::span<std::int16_t> out);

}  // namespace reelwright::SampleConversion

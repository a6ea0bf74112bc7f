/*
 * Copies each mono sample to every channel of its output frame, as floats or as scaled integers.
 */
#include "preview/SampleConversion.h"

#include <algorithm>
#include <cmath>

namespace reelwright::SampleConversion {

void toFloat(std::span<const float> mono, int channels, std::span<float> out) {
    // In stereo, sample 3 goes to out[6] and out[7].
    for (std::size_t i = 0; i < mono.size(); ++i)
        for (int c = 0; c < channels; ++c) out[i * std::size_t(channels) + std::size_t(c)] = mono[i];
}

void toInt16(std::span<const float> mono, int channels, std::span<std::int16_t> out) {
    for (std::size_t i = 0; i < mono.size(); ++i) {
        // NaN is silence; the clamp keeps the conversion inside the integer's range.
        const float v = std::isnan(mono[i]) ? 0.0f : std::clamp(mono[i], -1.0f, 1.0f);
        // Full scale gives 32767 and -32767, so -32768 is never produced; 0.25 gives 8191.75,
        // rounded to 8192.
        const auto s = std::int16_t(std::lrintf(v * 32767.0f));
        for (int c = 0; c < channels; ++c) out[i * std::size_t(channels) + std::size_t(c)] = s;
    }
}

}  // namespace reelwright::SampleConversion

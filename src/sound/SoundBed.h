#pragma once

#include <cstdint>
#include <vector>

namespace reelwright {

/// A recorded track laid on the output's sound axis, ready to add under the click and key
/// sounds: 48 000 frames a second from output time 0, before its volume. A plain value.
struct SoundBed {
    enum class Role { narration, desktop };

    Role role = Role::narration;
    int channels = 1;            ///< 1 or 2
    std::vector<float> samples;  ///< interleaved by frame; silence past its end

    std::int64_t frames() const { return std::int64_t(samples.size()) / channels; }
};

}  // namespace reelwright

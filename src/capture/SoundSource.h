#pragma once

#include <string>

namespace reelwright {

/// One source of the sound server as the user picks it: a microphone, a line input, or the
/// monitor of an output (what the desktop plays). A plain value.
struct SoundSource {
    std::string name;         ///< the server's name for it, e.g. "alsa_input.usb-…" or "rw_test.monitor"
    std::string description;  ///< the name to show, e.g. "Built-in Audio Analog Stereo"
    int channels = 1;         ///< the source's own channel count (recordings keep at most 2)
    bool monitor = false;     ///< true for the monitor of an output

    bool operator==(const SoundSource&) const = default;
};

}  // namespace reelwright

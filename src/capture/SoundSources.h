#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "capture/SoundSource.h"

namespace reelwright::SoundSources {

/// What the sound server offers to record, as one snapshot.
struct Listing {
    std::vector<SoundSource> inputs;     ///< microphones and other inputs (no monitors), in the server's order
    std::string defaultInput;            ///< the server's default input's name; empty when it has none
    std::optional<SoundSource> desktop;  ///< the monitor of the default output: "desktop sound"
    std::vector<SoundSource> monitors;   ///< every output's monitor, the desktop's among them

    /// The input or monitor of that name; nothing when the server has none.
    std::optional<SoundSource> find(const std::string& name) const;
    /// "name (description)" of every input, then every monitor, joined by ", ": what the
    /// user may choose from.
    std::string choices() const;
};

/// Asks the sound server (PulseAudio, or PipeWire through pipewire-pulse) for its sources.
/// Blocks the calling thread for one round trip; waits at most `timeout` for each step.
/// Throws `SoundError::noServer` when no server answers in time.
Listing list(std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace reelwright::SoundSources

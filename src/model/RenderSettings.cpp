/*
 * Defines the gradient table and turns any stored index, even one out of range, into an entry.
 */
#include "model/RenderSettings.h"

#include <algorithm>

namespace reelwright {

// Order matters: a gradient BackgroundStyle stores only the position.
const std::array<GradientPreset, 6> GradientPreset::all = {{
    {"Sunset", {0.36, 0.28, 0.85}, {0.93, 0.45, 0.62}},
    {"Ocean", {0.05, 0.35, 0.75}, {0.2, 0.8, 0.85}},
    {"Mint", {0.1, 0.6, 0.5}, {0.65, 0.9, 0.55}},
    {"Peach", {0.98, 0.55, 0.4}, {0.99, 0.82, 0.55}},
    {"Midnight", {0.06, 0.07, 0.2}, {0.3, 0.2, 0.5}},
    {"Graphite", {0.18, 0.19, 0.22}, {0.45, 0.47, 0.52}},
}};

const GradientPreset& GradientPreset::at(std::int64_t index) {
    const auto last = static_cast<std::int64_t>(all.size()) - 1;
    // Clamped while still signed: -1 gives 0 (Sunset) and 9 gives 5 (Graphite); cast first, -1
    // would become a huge index.
    return all[static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, last))];
}

}  // namespace reelwright

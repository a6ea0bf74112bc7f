/*
 * Bounds numeric settings and finds their ranges by name; the pointers returned lead into a
 * constant table and stay valid throughout.
 */
#include "model/SettingRanges.h"

#include <algorithm>
#include <cmath>

namespace reelwright {

double SettingRange::clamp(double value) const {
    // NaN fails both comparisons in std::clamp and would come back unchanged.
    if (std::isnan(value)) return initial;
    return std::clamp(value, from, to);
}

const SettingRange* SettingRanges::find(std::string_view name) {
    const auto it = std::ranges::find(all, name, &SettingRange::name);
    return it == all.end() ? nullptr : &*it;
}

}  // namespace reelwright

/*
 * Finds the picture for a moment by binary search over the strip's increasing times.
 */
#include "filmstrip/Filmstrip.h"

#include <algorithm>

namespace reelwright {

std::size_t Filmstrip::at(double time) const {
    const auto after = std::upper_bound(times.begin(), times.end(), time);
    return after == times.begin() ? 0 : std::size_t(after - times.begin() - 1);
}

}  // namespace reelwright

/*
 * Derives the clock's text and the dot's blink phase from elapsed seconds, keeping no state.
 */
#include "app/ElapsedClock.h"

#include <cmath>
#include <cstdint>

namespace reelwright {

QString elapsedClockText(double seconds) {
    const std::int64_t s = seconds > 0 && std::isfinite(seconds) ? static_cast<std::int64_t>(seconds) : 0;
    return QString::asprintf("%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
}

bool elapsedDotBright(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) return true;
    // 1.3 s doubles to 2, even, so bright; 1.7 s gives 3, dim.
    return static_cast<std::int64_t>(seconds * 2) % 2 == 0;
}

}  // namespace reelwright

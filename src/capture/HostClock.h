#pragma once

#include <ctime>

namespace reelwright::HostClock {

/// The host clock shared by captured frames and input events: CLOCK_MONOTONIC in
/// seconds from an arbitrary origin. Never jumps with wall-clock changes.
inline double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace reelwright::HostClock

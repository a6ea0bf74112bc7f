/*
 * Paces a callback by turning the host-clock start into a steady_clock origin once, then sleeping
 * on the condition variable until each multiple of the period after it.
 */
#include "capture/SampleClock.h"

#include <chrono>
#include <cmath>
#include <cstdint>

#include "capture/HostClock.h"

namespace reelwright::SampleClock {

void run(double t0, double period, std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
         const bool& stopping, const std::function<bool()>& tick) {
    using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, like the host clock
    const auto origin = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(HostClock::now() - t0));
    std::int64_t k = 1;
    while (!stopping) {
        const auto deadline =
            origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(k) * period));
        if (wake.wait_until(lock, deadline, [&] { return stopping; })) break;
        lock.unlock();
        const bool goOn = tick();
        const double late = HostClock::now() - t0 - double(k) * period;
        lock.lock();
        if (!goOn) break;
        // Goes to the first deadline still ahead: when tick 4 ends 2.5 periods late, floor(2.5) +
        // 1 = 3 is added and the next tick is 7.
        k += late > period ? std::int64_t(std::floor(late / period)) + 1 : 1;
    }
}

}  // namespace reelwright::SampleClock

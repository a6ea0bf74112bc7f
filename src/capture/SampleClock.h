#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace reelwright::SampleClock {

/// Calls `tick` at `t0` + k × `period` (k = 1, 2, …) on the host clock until `stopping` is set
/// (read under `lock`, whose waits `wake` ends) or `tick` returns false. Deadlines are
/// absolute, so a late tick never shifts the later ones and a long recording never drifts;
/// after a stall the ticks already past are skipped rather than made up in a burst. `lock`
/// must be held on entry; it is released while `tick` runs and held again on return.
void run(double t0, double period, std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
         const bool& stopping, const std::function<bool()>& tick);

}  // namespace reelwright::SampleClock

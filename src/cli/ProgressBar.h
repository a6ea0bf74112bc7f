#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>

namespace reelwright {

/// A one-line progress bar redrawn in place on a terminal: bar, percentage, frames done,
/// speed against real time and time left. Not thread-safe; the renderer calls it from one thread.
class ProgressBar {
public:
    /// `out` must outlive the bar; `frames` is the export's frame count, `fps` its rate.
    ProgressBar(std::ostream& out, std::int64_t frames, double fps);

    /// Redraws for a fraction from 0 to 1.
    void update(double fraction);
    /// Clears the line so the terminal is left as it was.
    void clear();

private:
    std::ostream& out_;
    std::int64_t frames_;
    double fps_;
    std::chrono::steady_clock::time_point start_;
    bool drawn_ = false;
};

}  // namespace reelwright

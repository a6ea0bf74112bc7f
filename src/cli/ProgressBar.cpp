/*
 * Draws an export's progress as a single terminal line, working out speed and time left from the
 * fraction done and the time since construction.
 */
#include "cli/ProgressBar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

namespace reelwright {

// At least one frame, so that the count shown never reads 0/0.
ProgressBar::ProgressBar(std::ostream& out, std::int64_t frames, double fps)
    : out_(out), frames_(std::max<std::int64_t>(frames, 1)), fps_(fps), start_(std::chrono::steady_clock::now()) {}

void ProgressBar::update(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const auto done = std::int64_t(std::llround(fraction * double(frames_)));
    constexpr int width = 30;
    const int filled = int(fraction * width);
    std::string bar(std::size_t(filled), '#');
    bar.append(std::size_t(width - filled), '.');

    char speed[32] = "   -  ";
    char left[32] = "--:--";
    // Both estimates divide by these values, so placeholders stay until they are usable. With 150
    // of 300 frames at 60 fps after 5 s, this shows 0.50x and 0:05 left.
    if (elapsed > 0.2 && done > 0) {
        std::snprintf(speed, sizeof speed, "%5.2fx", double(done) / fps_ / elapsed);
        const double remaining = elapsed * double(frames_ - done) / double(done);
        const long secs = std::lround(remaining);
        std::snprintf(left, sizeof left, "%ld:%02ld", secs / 60, secs % 60);
    }
    char line[160];
    std::snprintf(line, sizeof line, "\r[%s] %3d%%  frame %lld/%lld  %s  %s left", bar.c_str(), int(fraction * 100),
                  static_cast<long long>(done), static_cast<long long>(frames_), speed, left);
    // The escape sequence erases what a longer earlier line left behind.
    out_ << line << "\x1b[K" << std::flush;
    drawn_ = true;
}

void ProgressBar::clear() {
    if (drawn_) out_ << "\r\x1b[K" << std::flush;
    drawn_ = false;
}

}  // namespace reelwright

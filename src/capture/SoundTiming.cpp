#include "capture/SoundTiming.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "capture/SoundError.h"

namespace reelwright {

SoundTiming::SoundTiming(int sampleRate, std::vector<Mark> marks, double window)
    : sampleRate_(sampleRate), marks_(std::move(marks)), window_(window) {
    std::stable_sort(marks_.begin(), marks_.end(), [](const Mark& a, const Mark& b) { return a.sample < b.sample; });
    if (!marks_.empty()) {
        std::vector<double> latencies;
        for (const Mark& m : marks_) latencies.push_back(m.latency);
        const auto middle = latencies.begin() + std::ptrdiff_t(latencies.size() / 2);
        std::nth_element(latencies.begin(), middle, latencies.end());
        latency_ = *middle;
    }
}

SoundTiming SoundTiming::read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    int rate = 0;
    if (!in || !std::getline(in, line) || std::sscanf(line.c_str(), "reelwright-sound-timing 1 rate %d", &rate) != 1 ||
        rate <= 0)
        throw SoundError::failed("The sound timing file \"" + file.string() + "\" cannot be read.");
    std::vector<Mark> marks;
    while (std::getline(in, line)) {
        if (in.eof()) break;  // no newline: the line was cut off mid-write
        std::istringstream fields(line);
        Mark mark;
        if (fields >> mark.sample >> mark.arrival >> mark.latency) marks.push_back(mark);
    }
    return SoundTiming(rate, std::move(marks));
}

SoundTiming::Line SoundTiming::fit(std::size_t first, std::size_t last) const {
    const std::size_t n = last - first;
    if (n == 0) return {std::numeric_limits<double>::quiet_NaN(), 1};
    // Regress the offset (host time less nominal time) rather than the host time itself:
    // the numbers stay small, so the sums keep their precision over hours.
    double sx = 0, sy = 0;
    for (std::size_t i = first; i < last; ++i) {
        const double x = double(marks_[i].sample) / sampleRate_;
        sx += x, sy += marks_[i].arrival - x;
    }
    const double mx = sx / double(n), my = sy / double(n);
    double sxx = 0, sxy = 0;
    for (std::size_t i = first; i < last; ++i) {
        const double x = double(marks_[i].sample) / sampleRate_;
        sxx += (x - mx) * (x - mx), sxy += (x - mx) * (marks_[i].arrival - x - my);
    }
    const double slope = sxx > 1e-9 ? sxy / sxx : 0;  // offset per track second
    return {my - slope * mx, 1 + slope};
}

double SoundTiming::hostTimeOf(double sample) const {
    const double at = sample / sampleRate_;
    const auto lower = std::lower_bound(marks_.begin(), marks_.end(), (at - window_) * sampleRate_,
                                        [](const Mark& m, double s) { return double(m.sample) < s; });
    const auto upper = std::upper_bound(marks_.begin(), marks_.end(), (at + window_) * sampleRate_,
                                        [](double s, const Mark& m) { return s < double(m.sample); });
    std::size_t first = std::size_t(lower - marks_.begin()), last = std::size_t(upper - marks_.begin());
    if (last - first < 2) first = 0, last = marks_.size();  // too few nearby: all of them
    const Line line = fit(first, last);
    return line.a + line.b * at - latency_;
}

double SoundTiming::rateRatio() const {
    if (marks_.size() < 2) return 1;
    return 1 / fit(0, marks_.size()).b;
}

double SoundTiming::largestResidual() const {
    double largest = 0;
    for (const Mark& m : marks_)
        largest = std::max(largest, std::abs(m.arrival - latency_ - hostTimeOf(double(m.sample))));
    return largest;
}

}  // namespace reelwright

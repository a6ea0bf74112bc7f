#include "capture/SoundTiming.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "capture/SoundError.h"

namespace reelwright {

namespace {

/// Fewer marks than this around a mark say nothing about which of them is off.
constexpr std::size_t fewest = 5;

double secondsOf(const SoundTiming::Mark& m, int rate) { return double(m.sample) / rate; }
/// The mark's host time less its nominal track time: what the fits follow.
double offsetOf(const SoundTiming::Mark& m, int rate) { return m.arrival - secondsOf(m, rate); }

double median(std::vector<double>& values) {
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

/// The marks of `marks` [first, last) within `bound` of the median offset of those within
/// ±`window` seconds of each; all of them when there are too few to tell.
std::vector<SoundTiming::Mark> believed(const std::vector<SoundTiming::Mark>& marks, std::size_t first,
                                        std::size_t last, int rate, double window, double bound) {
    if (last - first < fewest) return {marks.begin() + std::ptrdiff_t(first), marks.begin() + std::ptrdiff_t(last)};
    std::vector<SoundTiming::Mark> kept;
    std::vector<double> around;
    std::size_t lo = first, hi = first;
    for (std::size_t i = first; i < last; ++i) {
        const double x = secondsOf(marks[i], rate);
        while (secondsOf(marks[lo], rate) < x - window) ++lo;
        while (hi < last && secondsOf(marks[hi], rate) <= x + window) ++hi;
        around.clear();
        for (std::size_t j = lo; j < hi; ++j) around.push_back(offsetOf(marks[j], rate));
        if (std::abs(offsetOf(marks[i], rate) - median(around)) <= bound) kept.push_back(marks[i]);
    }
    return kept;
}

}  // namespace

SoundTiming::SoundTiming(int sampleRate, std::vector<Mark> marks, double window)
    : sampleRate_(sampleRate), marks_(std::move(marks)), window_(window) {
    std::stable_sort(marks_.begin(), marks_.end(), [](const Mark& a, const Mark& b) { return a.sample < b.sample; });
    if (!marks_.empty()) {
        std::vector<double> latencies;
        for (const Mark& m : marks_) latencies.push_back(m.latency);
        latency_ = median(latencies);
    }
    sortOut();
}

void SoundTiming::sortOut() {
    const double bound = outlierBound;
    const std::vector<Mark> first = believed(marks_, 0, marks_.size(), sampleRate_, window_, bound);
    const auto offset = [&](const std::vector<Mark>& v, std::size_t i) { return offsetOf(v[i], sampleRate_); };

    // Gaps: where the believed marks step and the next few stay stepped from the last few.
    std::vector<std::size_t> starts{0};
    std::vector<double> before, after;
    for (std::size_t i = 1; i < first.size(); ++i) {
        if (std::abs(offset(first, i) - offset(first, i - 1)) <= bound) continue;
        before.clear(), after.clear();
        for (std::size_t j = i - std::min(i, fewest); j < i; ++j) before.push_back(offset(first, j));
        for (std::size_t j = i; j < std::min(first.size(), i + fewest); ++j) after.push_back(offset(first, j));
        if (std::abs(median(after) - median(before)) > bound) starts.push_back(i);
    }
    starts.push_back(first.size());

    // Within each piece, once more against the marks of that piece only: a late mark that
    // passed among the late marks of a long stall does not pass among the piece's.
    kept_.clear();
    pieces_.clear();
    for (std::size_t p = 0; p + 1 < starts.size(); ++p) {
        // A few marks on their own are late marks that happened to agree, not a gap.
        if (starts[p + 1] - starts[p] < fewest && starts.size() > 2) continue;
        const std::vector<Mark> piece = believed(first, starts[p], starts[p + 1], sampleRate_, window_, bound);
        if (piece.empty()) continue;
        pieces_.push_back({kept_.size(), kept_.size() + piece.size(), 0});
        kept_.insert(kept_.end(), piece.begin(), piece.end());
    }

    // A stall whose late marks agree among themselves makes a piece of its own; the pieces
    // either side of it lie on one line, which a gap never leaves: they are one piece, and it
    // is left out.
    const auto agrees = [&](const Piece& a, const Piece& c) {
        const Line line = lineAt(a, double(kept_[a.last - 1].sample));
        std::vector<double> off;
        for (std::size_t i = c.first; i < std::min(c.last, c.first + fewest); ++i)
            off.push_back(kept_[i].arrival - (line.a + line.b * secondsOf(kept_[i], sampleRate_)));
        return std::abs(median(off)) <= bound;
    };
    for (std::size_t p = 1; p + 1 < pieces_.size();) {
        if (!agrees(pieces_[p - 1], pieces_[p + 1])) {
            ++p;
            continue;
        }
        const Piece dropped = pieces_[p];
        const std::size_t count = dropped.last - dropped.first;
        kept_.erase(kept_.begin() + std::ptrdiff_t(dropped.first), kept_.begin() + std::ptrdiff_t(dropped.last));
        pieces_[p - 1].last = pieces_[p + 1].last - count;
        for (std::size_t q = p + 2; q < pieces_.size(); ++q) pieces_[q].first -= count, pieces_[q].last -= count;
        pieces_.erase(pieces_.begin() + std::ptrdiff_t(p), pieces_.begin() + std::ptrdiff_t(p + 2));
    }

    // Where each gap lies between the pieces' marks: after the last mark (believed or not)
    // that is early for the later piece. A mark can come late but never early, so that one
    // was captured before the gap.
    for (std::size_t p = 1; p < pieces_.size(); ++p) {
        const Piece& piece = pieces_[p];
        const Line line = lineAt(piece, double(kept_[piece.first].sample));
        const std::int64_t lastBefore = kept_[pieces_[p - 1].last - 1].sample, firstAfter = kept_[piece.first].sample;
        std::int64_t early = lastBefore, next = firstAfter;
        for (const Mark& m : marks_) {
            if (m.sample <= lastBefore) continue;
            if (m.sample >= firstAfter) break;
            if (m.arrival - (line.a + line.b * secondsOf(m, sampleRate_)) < -bound) early = m.sample;
        }
        for (const Mark& m : marks_)
            if (m.sample > early) {
                next = m.sample;
                break;
            }
        pieces_[p].from = 0.5 * double(early + next);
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
        const double x = secondsOf(kept_[i], sampleRate_);
        sx += x, sy += kept_[i].arrival - x;
    }
    const double mx = sx / double(n), my = sy / double(n);
    double sxx = 0, sxy = 0;
    for (std::size_t i = first; i < last; ++i) {
        const double x = secondsOf(kept_[i], sampleRate_);
        sxx += (x - mx) * (x - mx), sxy += (x - mx) * (kept_[i].arrival - x - my);
    }
    const double slope = sxx > 1e-9 ? sxy / sxx : 0;  // offset per track second
    return {my - slope * mx, 1 + slope};
}

SoundTiming::Line SoundTiming::lineAt(const Piece& piece, double sample) const {
    const auto begin = kept_.begin() + std::ptrdiff_t(piece.first), end = kept_.begin() + std::ptrdiff_t(piece.last);
    // Beyond the piece's marks (its end, before a gap) the line is the one at its last mark,
    // fitted on a whole window rather than on the few marks left inside one.
    sample = std::clamp(sample, double(begin->sample), double((end - 1)->sample));
    const double at = sample / sampleRate_;
    const auto lower = std::lower_bound(begin, end, (at - window_) * sampleRate_,
                                        [](const Mark& m, double s) { return double(m.sample) < s; });
    const auto upper = std::upper_bound(begin, end, (at + window_) * sampleRate_,
                                        [](double s, const Mark& m) { return s < double(m.sample); });
    // At least `around` marks either side where the piece has them: a sample amid a long
    // stall, whose late marks are all left out, is fitted from both sides of it.
    constexpr std::size_t around = 4 * fewest;
    const auto middle = std::size_t(std::lower_bound(begin, end, sample,
                                                     [](const Mark& m, double s) { return double(m.sample) < s; }) -
                                    kept_.begin());
    const std::size_t first = std::min(std::size_t(lower - kept_.begin()), std::max(piece.first + around, middle) - around);
    const std::size_t last = std::max(std::size_t(upper - kept_.begin()), std::min(piece.last, middle + around));
    return fit(first, last);
}

double SoundTiming::hostTimeOf(double sample) const {
    if (pieces_.empty()) return std::numeric_limits<double>::quiet_NaN();
    const auto piece = std::upper_bound(pieces_.begin() + 1, pieces_.end(), sample,
                                        [](double s, const Piece& p) { return s < p.from; }) - 1;
    const Line line = lineAt(*piece, sample);
    return line.a + line.b * sample / sampleRate_ - latency_;
}

double SoundTiming::rateRatio() const {
    // One slope for all pieces, each about its own means: a gap shifts a piece, not its rate.
    double sxx = 0, sxy = 0;
    for (const Piece& piece : pieces_) {
        const std::size_t n = piece.last - piece.first;
        if (n < 2) continue;
        double sx = 0, sy = 0;
        for (std::size_t i = piece.first; i < piece.last; ++i) {
            const double x = secondsOf(kept_[i], sampleRate_);
            sx += x, sy += kept_[i].arrival - x;
        }
        const double mx = sx / double(n), my = sy / double(n);
        for (std::size_t i = piece.first; i < piece.last; ++i) {
            const double x = secondsOf(kept_[i], sampleRate_);
            sxx += (x - mx) * (x - mx), sxy += (x - mx) * (kept_[i].arrival - x - my);
        }
    }
    return sxx > 1e-9 ? 1 / (1 + sxy / sxx) : 1;
}

double SoundTiming::largestResidual() const {
    double largest = 0;
    for (const Mark& m : kept_)
        largest = std::max(largest, std::abs(m.arrival - latency_ - hostTimeOf(double(m.sample))));
    return largest;
}

}  // namespace reelwright

/*
 * Reduces range lists of whatever order and overlap to sorted, disjoint ones. `kept` walks the
 * united cuts once and emits the gaps between them inside the trim, while `resolved` starts from
 * an empty list and lays each speed range over the result so far with `paint`.
 */
#include "edit/TimeRanges.h"

#include <algorithm>

namespace reelwright::TimeRanges {

std::vector<TimeRange> united(std::vector<TimeRange> ranges) {
    // The comparison form drops NaN too.
    std::erase_if(ranges, [](const TimeRange& r) { return !(r.end > r.start); });
    std::ranges::sort(ranges, {}, &TimeRange::start);
    std::vector<TimeRange> joined;
    for (const TimeRange& range : ranges) {
        // Sorted by start, a range can only meet the last joined one. The maximum matters for a
        // range inside another: [1, 8] then [2, 4] must still end at 8.
        if (!joined.empty() && range.start <= joined.back().end) joined.back().end = std::max(joined.back().end, range.end);
        else joined.push_back(range);
    }
    return joined;
}

std::vector<TimeRange> kept(const Project& project, double duration) {
    const double start = std::max(project.trim.start, 0.0);
    const double end = std::min(project.trim.end, duration);
    std::vector<TimeRange> spans;
    // Negated so that a NaN trim keeps nothing as well.
    if (!(end > start)) return spans;
    double from = start;
    for (const TimeRange& cut : united(project.cuts)) {
        // Without this, a cut that ends before the trim starts would move `from` backwards. For
        // trim [1, 9] and cuts [0, 2] and [4, 5], `from` goes 1, 2, 5 and the spans are [2, 4] and
        // [5, 9].
        if (cut.end <= from) continue;
        if (cut.start >= end) break;
        if (cut.start > from) spans.push_back({from, cut.start});
        from = cut.end;
    }
    if (end > from) spans.push_back({from, end});
    return spans;
}

void paint(std::vector<SpeedRange>& sorted, double start, double end, Speed speed) {
    if (!(end > start)) return;
    std::vector<SpeedRange> next;
    next.reserve(sorted.size() + 2);
    for (const SpeedRange& range : sorted) {
        // What lies outside [start, end] of each range stays as it was.
        if (range.start < start) next.push_back({range.start, std::min(range.end, start), range.speed});
        // Not an else: a range reaching past both sides leaves two parts. Painting [4, 6] at 1x
        // over 2x on [2, 8] leaves [2, 4] and [6, 8].
        if (range.end > end) next.push_back({std::max(range.start, end), range.end, range.speed});
    }
    if (speed != Speed::x1) next.push_back({start, end, speed});
    std::erase_if(next, [](const SpeedRange& r) { return !(r.end > r.start) || r.speed == Speed::x1; });
    // The painted range was appended last, so order has to be restored before touching neighbours
    // can be joined.
    std::ranges::sort(next, {}, &SpeedRange::start);
    sorted.clear();
    for (const SpeedRange& range : next) {
        if (!sorted.empty() && sorted.back().speed == range.speed && sorted.back().end == range.start)
            sorted.back().end = range.end;
        else sorted.push_back(range);
    }
}

std::vector<SpeedRange> resolved(const std::vector<SpeedRange>& speeds) {
    std::vector<SpeedRange> sorted;
    for (const SpeedRange& range : speeds) paint(sorted, range.start, range.end, range.speed);
    return sorted;
}

}  // namespace reelwright::TimeRanges

/*
 * Counts events by kind and copies a list's tail, without taking any lock itself.
 */
#include "capture/InputTracker.h"

#include <algorithm>

namespace reelwright {

std::size_t InputTracker::countOf(const std::vector<RawEvent>& events, Kind kind) {
    return std::size_t(std::count_if(events.begin(), events.end(), [kind](const RawEvent& e) { return e.kind == kind; }));
}

std::vector<InputTracker::RawEvent> InputTracker::tailOf(const std::vector<RawEvent>& events, std::size_t first) {
    // With 5 events, a `first` of 5 gives an empty list and 3 gives the last two.
    if (first >= events.size()) return {};
    return {events.begin() + std::ptrdiff_t(first), events.end()};
}

}  // namespace reelwright

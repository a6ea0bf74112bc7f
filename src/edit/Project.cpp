/*
 * Converts speeds to and from their rates through one table, and turns automatic camera segments
 * into zooms clipped to the recording.
 */
#include "edit/Project.h"

#include <algorithm>
#include <array>

namespace reelwright {

namespace {

constexpr std::array<double, 5> factors{1, 1.5, 2, 4, 8};  // index = Speed

}  // namespace

double speedFactor(Speed speed) {
    return factors[static_cast<std::size_t>(speed)];
}

std::optional<Speed> speedOfFactor(double factor) {
    const auto found = std::ranges::find(factors, factor);
    if (found == factors.end()) return std::nullopt;
    return static_cast<Speed>(found - factors.begin());
}

Zoom Zoom::fromSegment(const CameraPath::Segment& segment, double level, double duration) {
    // In a 60-second recording, a segment from 58 to 63 ends at 60. One from 61 to 63 becomes
    // empty at 61 instead of reversed, and `ProjectEdits::zooms` leaves it out.
    const double end = std::max(std::min(segment.end, duration), segment.start);
    return {segment.start, end, SettingRanges::zoomLevel.clamp(level),
            ZoomFocus::followPointer(segment.focusX, segment.focusY)};
}

}  // namespace reelwright

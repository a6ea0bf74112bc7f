#pragma once

#include <vector>

#include "typing/TypingSpot.h"

namespace reelwright {

/// A stretch of typing at one place on the screen: presses whose landings follow each other
/// closely in time and space, as activity the camera can follow. A plain value.
struct TypingRun {
    struct Point {
        double t = 0;  ///< seconds from the movie's first frame
        double x = 0;  ///< recording pixels, where the caret was after the press
        double y = 0;
        friend bool operator==(const Point&, const Point&) = default;
    };
    double start = 0;  ///< the first landed press's time, seconds
    double end = 0;    ///< the last landed press's time
    PixelBox bounds;   ///< the union of the landings' regions
    std::vector<Point> points;  ///< one per landed press, in time order
};

/// Grouping landed presses into runs. Stateless; any thread.
///
/// Example: presses landing at (100, 50) at 1.0 s, (110, 50) at 1.2 s and (900, 700) at
/// 1.4 s give one run of two points from 1.0 to 1.2 s; the third starts a run of its own,
/// dropped for having one press only.
namespace TypingRuns {

struct Settings {
    double maxGap = 1.5;     ///< seconds between landed presses of one run
    double maxJump = 300;    ///< recording pixels between consecutive landings of one run
    std::size_t minimumPresses = 2;  ///< fewer landed presses are a stray key, not typing
};

/// The runs in time order. Presses without a landing are passed over: they neither end a
/// run nor count in one. `spots` in any order.
std::vector<TypingRun> group(const std::vector<TypingSpot>& spots, const Settings& settings = {});

}  // namespace TypingRuns

}  // namespace reelwright

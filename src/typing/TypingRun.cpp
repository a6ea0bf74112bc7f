/*
 * Sorts the landed presses by time and walks them once, holding one open run that each press
 * extends or, after a long gap or jump, replaces.
 */
#include "typing/TypingRun.h"

#include <algorithm>
#include <cmath>

namespace reelwright::TypingRuns {

namespace {

PixelBox unite(const PixelBox& a, const PixelBox& b) {
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

std::vector<TypingRun> group(const std::vector<TypingSpot>& spots, const Settings& settings) {
    std::vector<const TypingSpot*> landed;
    // A NaN time would break the ordering that the sort below relies on.
    for (const TypingSpot& s : spots)
        if (s.landing && std::isfinite(s.t)) landed.push_back(&s);
    std::stable_sort(landed.begin(), landed.end(), [](const TypingSpot* a, const TypingSpot* b) { return a->t < b->t; });

    std::vector<TypingRun> runs;
    std::optional<TypingRun> current;
    const auto close = [&] {
        if (current && current->points.size() >= std::max<std::size_t>(1, settings.minimumPresses))
            runs.push_back(std::move(*current));
        // Moving the run out leaves the optional engaged, so it is emptied here for the next press
        // to open a new one.
        current.reset();
    };
    for (const TypingSpot* s : landed) {
        const TypingSpot::Landing& l = *s->landing;
        if (current) {
            const TypingRun::Point& last = current->points.back();
            if (s->t - last.t > settings.maxGap || std::hypot(l.x - last.x, l.y - last.y) > settings.maxJump) close();
        }
        if (!current) {
            current.emplace();
            current->start = s->t;
            // Starting from the first region matters: a default box at (0, 0) would stretch the
            // union to the picture's corner.
            current->bounds = l.region;
        }
        current->end = s->t;
        current->bounds = unite(current->bounds, l.region);
        current->points.push_back({s->t, l.x, l.y});
    }
    close();
    return runs;
}

}  // namespace reelwright::TypingRuns

/*
 * Works out where on the screen each key press took effect, using reported changed boxes instead
 * of pictures. `spots` goes through the presses in time order, gathers the boxes reported shortly
 * after each one, discards blinks and areas that were already changing, and joins the rest into
 * regions. A press gets a landing only when exactly one acceptable region remains, and that
 * landing helps choose between regions for the next presses. `telling` then judges whether enough
 * presses landed for the result to be of use.
 */
#include "typing/DamageTyping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace reelwright::DamageTyping {

namespace {

/// A box as edges, for joining and measuring.
struct Edges {
    int left = 0, top = 0, right = 0, bottom = 0;  ///< right and bottom exclusive

    static Edges of(const PixelBox& b) { return {b.x, b.y, b.x + b.width, b.y + b.height}; }
    // The larger of the horizontal and vertical distances, 0 when the boxes touch or overlap: 4
    // pixels apart sideways and 6 down gives 6.
    int gapTo(const Edges& o) const {
        const int dx = std::max({0, o.left - right, left - o.right});
        const int dy = std::max({0, o.top - bottom, top - o.bottom});
        return std::max(dx, dy);
    }
    void absorb(const Edges& o) {
        left = std::min(left, o.left), top = std::min(top, o.top);
        right = std::max(right, o.right), bottom = std::max(bottom, o.bottom);
    }
    std::int64_t area() const { return std::int64_t(right - left) * (bottom - top); }
    std::int64_t overlap(const Edges& o) const {
        const int w = std::min(right, o.right) - std::max(left, o.left);
        const int h = std::min(bottom, o.bottom) - std::max(top, o.top);
        return w > 0 && h > 0 ? std::int64_t(w) * h : 0;
    }
};

/// Joins boxes that chain together, each at most `gap` pixels from another.
std::vector<Edges> joined(std::vector<Edges> boxes, int gap) {
    // Starts over after each merge, because a grown box can reach one that was too far before.
    // With gap 5, spans 0-10, 20-30 and 12-18 first become 0-18 and 20-30, then 0-30. Each merge
    // removes a box, so the loop ends.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                if (boxes[i].gapTo(boxes[j]) <= gap) {
                    boxes[i].absorb(boxes[j]);
                    boxes.erase(boxes.begin() + std::ptrdiff_t(j));
                    merged = true;
                    break;
                }
    }
    return boxes;
}

/// The reports with from < t <= until.
std::vector<const ScreenDamage::Report*> between(const ScreenDamage& damage, double from, double until) {
    // The binary search needs the reports in increasing time. A report exactly at `from` is left
    // out, so one at the moment of a press counts as before it, not as its echo.
    const auto first = std::upper_bound(damage.reports.begin(), damage.reports.end(), from,
                                        [](double t, const ScreenDamage::Report& r) { return t < r.t; });
    std::vector<const ScreenDamage::Report*> out;
    for (auto r = first; r != damage.reports.end() && r->t <= until; ++r) out.push_back(&*r);
    return out;
}

}  // namespace

std::vector<TypingSpot> spots(const ScreenDamage& damage, const std::vector<KeyEvent>& keys, double firstFrameHostTime,
                              int width, int height, double pixelsPerPoint, const TypingDetector::Settings& settings) {
    // Sized once and never grown, so `last` can point into it. A press without a finite time keeps
    // its entry but gets no landing.
    std::vector<TypingSpot> spots(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) spots[i].t = keys[i].t, spots[i].kind = keys[i].kind;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (std::isfinite(keys[i].t)) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a].t < keys[b].t; });

    // The detector's distances, in cells, become pixels at the recording's scale.
    const int cell = TypingDetector::cellPixels(settings, pixelsPerPoint);
    const int joinGap = settings.joinCells * cell, nearGap = settings.nearCells * cell;
    const double largest = settings.maxRegionFraction * double(width) * double(height);
    const TypingSpot* last = nullptr;
    for (std::size_t n = 0; n < order.size(); ++n) {
        // Moves the press onto the reports' clock; times taken from `keys` and `spots` stay on the
        // recording's.
        const double t = keys[order[n]].t + firstFrameHostTime;
        // The window ends at the next press, within the two limits. Presses closer together than
        // `minimumWindow` have overlapping windows, so one report can count for both.
        const double window =
            n + 1 < order.size()
                ? std::clamp(keys[order[n + 1]].t + firstFrameHostTime - t, settings.minimumWindow, settings.window)
                : settings.window;
        const auto after = between(damage, t, t + window);
        const auto history = between(damage, t - settings.history, t);
        const auto earlier = between(damage, t - window, t);

        std::vector<Edges> changed;
        for (const ScreenDamage::Report* r : after)
            for (const PixelBox& b : r->boxes) {
                // Redrawn in place just as before: a blink, not this press's echo.
                const bool blink = !r->overflow && std::any_of(history.begin(), history.end(), [&](const auto* h) {
                    return !h->overflow && std::find(h->boxes.begin(), h->boxes.end(), b) != h->boxes.end();
                });
                if (!blink) changed.push_back(Edges::of(b));
            }
        std::vector<Edges> regions = joined(std::move(changed), joinGap);
        std::erase_if(regions, [&](const Edges& region) {
            std::int64_t before = 0;
            for (const ScreenDamage::Report* r : earlier)
                for (const PixelBox& b : r->boxes) before += region.overlap(Edges::of(b));
            // Drops a region when earlier boxes cover three quarters of its area or more. Overlaps
            // add up, so two earlier boxes covering the same 40 of 100 pixels count as 80 and are
            // enough.
            return before * 4 >= region.area() * 3;
        });
        const auto large = [&](const Edges& e) { return double(e.area()) > largest; };
        TypingSpot& spot = spots[order[n]];
        // One oversized region rules out the whole press, even with a small one beside it.
        if (regions.empty() || std::any_of(regions.begin(), regions.end(), large)) continue;
        // The wider join waits until busy regions are gone, so that they can't bridge two separate
        // ones.
        regions = joined(std::move(regions), nearGap);
        // Several candidates are narrowed to those near the last landing, if it is recent enough.
        // `last` is set only together with a landing, so reading through it is valid; a press that
        // lands nowhere leaves it as it was.
        if (regions.size() > 1 && last && keys[order[n]].t - last->t <= settings.follow) {
            const int x = int(last->landing->x), y = int(last->landing->y);
            const Edges at{x, y, x + 1, y + 1};
            std::erase_if(regions, [&](const Edges& e) { return e.gapTo(at) > nearGap; });
        }
        // The size is tested again because joining may have pushed the region past the limit.
        if (regions.size() != 1 || large(regions.front())) continue;
        const Edges& r = regions.front();
        TypingSpot::Landing l;
        l.region = {r.left, r.top, r.right - r.left, r.bottom - r.top};
        // The right edge, vertically centred: a region spanning x 100-112 and y 40-60 gives (112,
        // 50).
        l.x = r.right;
        l.y = (r.top + r.bottom) / 2.0;
        spot.landing = l;
        last = &spot;
    }
    return spots;
}

bool telling(const std::vector<TypingSpot>& spots) {
    const auto landed = std::count_if(spots.begin(), spots.end(), [](const TypingSpot& s) { return s.landing.has_value(); });
    // At least half must have landed: 3 of 5 passes (6 >= 5), 2 of 5 doesn't, and no presses at
    // all is not telling.
    return !spots.empty() && std::size_t(landed) * 2 >= spots.size();
}

}  // namespace reelwright::DamageTyping

#pragma once

#include <algorithm>
#include <vector>

#include "typing/TypingSpot.h"

namespace reelwright {

/// What the screen reported as changed while it was recorded: the display server's own
/// damage (X11 DAMAGE, PipeWire's video damage), which the recorder receives anyway to know
/// when to take a frame. Kept so that where typing landed can be told without reading the
/// movie again (`DamageTyping`). A plain value.
struct ScreenDamage {
    /// The changes reported at one moment.
    struct Report {
        double t = 0;  ///< host clock seconds (`HostClock::now`) when the recorder took them
        std::vector<PixelBox> boxes;  ///< recording pixels, inside the recorded area
        /// More rectangles came than are kept (`maxBoxes`): `boxes` holds their bounding box.
        bool overflow = false;
    };
    /// Rectangles kept per report: a typed glyph and its caret take one or two; a flood of
    /// output or a redrawn window many, and is judged large by its bounding box anyway.
    static constexpr std::size_t maxBoxes = 32;

    std::vector<Report> reports;  ///< in time order

    /// Adds a report of `boxes` (copied, clipped to `width` x `height`; empty ones dropped) at
    /// `t`, folding them into their bounding box beyond `maxBoxes`. Nothing left: no report.
    void add(double t, const std::vector<PixelBox>& boxes, int width, int height);
};

// Inline: the recorders fill it on their capture threads without linking the typing code.
inline void ScreenDamage::add(double t, const std::vector<PixelBox>& boxes, int width, int height) {
    Report report;
    report.t = t;
    for (const PixelBox& b : boxes) {
        const int x0 = std::max(0, b.x), y0 = std::max(0, b.y);
        const int x1 = std::min(width, b.x + b.width), y1 = std::min(height, b.y + b.height);
        if (x1 > x0 && y1 > y0) report.boxes.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    if (report.boxes.empty()) return;
    if (report.boxes.size() > maxBoxes) {
        int x0 = width, y0 = height, x1 = 0, y1 = 0;
        for (const PixelBox& b : report.boxes) {
            x0 = std::min(x0, b.x), y0 = std::min(y0, b.y);
            x1 = std::max(x1, b.x + b.width), y1 = std::max(y1, b.y + b.height);
        }
        report.boxes = {{x0, y0, x1 - x0, y1 - y0}};
        report.overflow = true;
    }
    reports.push_back(std::move(report));
}


}  // namespace reelwright

#include "app/ToolbarPlacement.h"

#include <cmath>

namespace reelwright {

QPoint toolbarOrigin(const QRect& available, const QSize& window) {
    // QRect::bottom() is the last row inside; the area ends one row below it.
    const int areaEnd = available.y() + available.height();
    const int x = available.x() + (available.width() - window.width()) / 2;
    return {x, areaEnd - toolbarBottomMargin - window.height()};
}

QRegion capsuleRegion(const QRectF& bar) {
    QRegion region;
    if (bar.isEmpty()) return region;
    const double r = std::min(bar.height(), bar.width()) / 2;
    const double centreY = bar.center().y();
    for (int y = int(std::floor(bar.top())); y < int(std::ceil(bar.bottom())); ++y) {
        const double dy = std::abs(y + 0.5 - centreY);
        if (dy > r) continue;
        // The ends' half circles narrow the row; the straight middle spans it.
        const double inset = r - std::sqrt(r * r - dy * dy);
        const int left = int(std::ceil(bar.left() + inset - 0.5));
        const int right = int(std::floor(bar.right() - inset - 0.5));  // last pixel inside
        if (right >= left) region += QRect(left, y, right - left + 1, 1);
    }
    return region;
}

}  // namespace reelwright

#include "app/ToolbarPlacement.h"

namespace reelwright {

QPoint toolbarOrigin(const QRect& available, const QSize& window) {
    // QRect::bottom() is the last row inside; the area ends one row below it.
    const int areaEnd = available.y() + available.height();
    const int x = available.x() + (available.width() - window.width()) / 2;
    return {x, areaEnd - toolbarBottomMargin - window.height()};
}

}  // namespace reelwright

#pragma once

#include <optional>

#include "model/RecordingSession.h"

namespace reelwright {

/// An axis-aligned rectangle in recording pixels, from its top-left corner, y down.
struct PixelBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

/// Where one key press landed on the screen, as the movie shows it. A plain value.
struct TypingSpot {
    /// The small region that changed because of the press, and the point the typing is at.
    struct Landing {
        double x = 0;  ///< recording pixels: the region's right edge, where the caret stands
        double y = 0;  ///< recording pixels: the region's vertical centre
        PixelBox region;
        friend bool operator==(const Landing&, const Landing&) = default;
    };
    double t = 0;  ///< the press's time, seconds from the movie's first frame
    KeyKind kind = KeyKind::regular;
    /// Nothing when the movie shows no clear landing: nothing changed (a password field), only
    /// a blink, too large a change (output, a scroll, a window) or several far-apart ones.
    std::optional<Landing> landing;
    friend bool operator==(const TypingSpot&, const TypingSpot&) = default;
};

}  // namespace reelwright

#pragma once

#include "media/ExportFormat.h"

namespace reelwright {

/// Everything a user picks for one export: the frame's size class and shape, and the file's
/// format (container, codecs, frame rate, quality). A plain value; the default is the classic
/// export: the recording's shape at most 1920 wide, H.264 in MPEG-4 at 60 fps, 20 Mbit/s.
///
/// With the automatic shape a size is a width class (1080p: at most 1920 wide, 720p 1280,
/// 480p 854; the height follows the recording and the padding). With a fixed shape it is that
/// shape's standard frame: 1080p is 1920 x 1080 (16:9), 1080 x 1920 (9:16), 1080 x 1080 (1:1),
/// 1440 x 1080 (4:3).
struct ExportChoices {
    enum class Size { original, p2160, p1440, p1080, p720, p480 };
    enum class Shape { automatic, landscape16x9, portrait9x16, square1x1, standard4x3 };

    Size size = Size::p1080;
    Shape shape = Shape::automatic;
    ExportFormat format;

    bool operator==(const ExportChoices&) const = default;
};

}  // namespace reelwright

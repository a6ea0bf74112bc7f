#pragma once

#include <string_view>
#include <utility>

#include "compose/OutputFrame.h"
#include "media/ExportFormat.h"
#include "model/RecordingSession.h"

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

/// The frame an export's choices give a recording, and the names users give sizes and shapes.
/// Stateless; any thread. Refusals throw `std::invalid_argument` with one line naming the valid
/// values, as `ExportFormats` does.
///
/// Sizes: a size's short side is its number (2160p: 2160, ... 480p: 480); "original" is the
/// recording's own pixels (its width as the class, or with a fixed shape a frame as tall as
/// the recording, so that the card shows the screen one to one: 2880 x 1800 in 9:16 is
/// 1012 x 1800). With the automatic shape the width class is the short side's 16:9 width
/// (3840, 2560, 1920, 1280, 854) and the classic rule applies (`FrameComposer::layout`: never
/// wider than the recording, at least 640). A fixed shape's frame is short side x its ratio,
/// the long side rounded to the nearest even number (480p 16:9: 854 x 480; 9:16: 480 x 854),
/// made smaller to keep both sides within `FrameComposer::maxCanvasSide`.
///
/// Where the shape is much narrower than the screen (its width over height below 0.7 times
/// the recording's: 9:16 and 1:1 of a landscape screen), the card fills the canvas and the
/// camera follows the pointer inside a crop of the screen (`OutputFrame::follow`); otherwise
/// the whole screen sits as a card centred in the frame.
///
/// A GIF is never wider than its quality's cap (`ExportFormats::gifSettings`: 720, 960 for
/// high, 480 for small); a wider frame is scaled down to it, keeping its shape.
///
/// Example: 2880 x 1800 at 720p 9:16 gives a 720 x 1280 canvas whose card, at padding 0.05,
/// is (36, 36, 648, 1208) and shows 965.6 x 1800 recording pixels at zoom 1.
namespace ExportCanvas {

/// The composer's frame for `recording` under `choices`.
OutputFrame frame(const ExportChoices& choices, const RecordingSession& recording);

/// The written file's pixel size (for a GIF: the GIF's own). Throws as
/// `FrameComposer::layout` does for a recording without a size or too large a canvas.
std::pair<int, int> size(const ExportChoices& choices, const RecordingSession& recording, double padding);

/// Whether the camera follows the pointer inside a crop (see above).
bool follows(const ExportChoices& choices, const RecordingSession& recording);

/// "original", "2160p", "1440p", "1080p", "720p", "480p".
std::string_view nameOf(ExportChoices::Size size);
/// "auto", "16:9", "9:16", "1:1", "4:3".
std::string_view nameOf(ExportChoices::Shape shape);

/// The size of that name (case-insensitive), else
/// `Unknown size "4k": choose original|2160p|1440p|1080p|720p|480p`.
ExportChoices::Size sizeNamed(std::string_view name);
/// The shape of that name, else `Unknown shape "2:1": choose auto|16:9|9:16|1:1|4:3`.
ExportChoices::Shape shapeNamed(std::string_view name);

}  // namespace ExportCanvas

}  // namespace reelwright

#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "model/RecordingSession.h"
#include "typing/LumaGrid.h"
#include "typing/TypingSpot.h"

/// Finds where each key press landed on the screen from the movie's own pictures, without
/// knowing which key it was: the picture just before a press is compared with the one a
/// moment after on a coarse luma grid (`LumaGrid`), and the one small changed region is the
/// landing (a new glyph, the caret that moved on).
///
/// The rule, for a press at t:
/// - before: the picture shown at t; after: the picture shown at t + `window` (150 ms, held
///   back to the next press but never under 50 ms). An application draws the echo of a key
///   within a frame or two of reading it (10-60 ms on a loaded desktop), and 150 ms is about
///   the gap between presses of a fast typist, so the window sees this press's echo and
///   rarely the next one's.
/// - changed cells differ by more than `changeLevel` luma levels; 8-connected cells form
///   components, and components at most `joinCells` apart form one region (the strokes of
///   a glyph and the caret beside it).
/// - a region whose picture after the press was already shown there in the `history`
///   seconds before it (all but a tenth of its cells alike) is a blink, not typing: a caret
///   or a blinking cursor only toggles between states the screen has shown, while a typed
///   glyph and the caret it pushes along are new there. 1.5 s spans every toolkit's blink
///   cycle (GTK 1.2 s, Qt 1 s, terminals 0.6-1.2 s).
/// - a region most of whose cells (three quarters) changed as much between the pictures
///   shown at t - window and t, the same length of time just before the press, is activity
///   of its own (a video playing, a spinner, output already scrolling) and is left out too:
///   typing changes at most about half of its region then (the caret the previous press
///   moved there).
/// - the press has no landing when nothing but blinks and such activity changed (a
///   password field, a key that draws nothing), when any region covers more than `maxRegionFraction` of the
///   picture (output flooding a terminal, a scroll, a window opening: the glyph, if any, is
///   lost in it), or when the regions left are more than `nearCells` apart (an echo and a
///   clock ticking elsewhere: without the key, nothing tells which is the echo, and a
///   wrong spot would send the camera away while a missing one only shortens a run) -
///   unless exactly one of them lies within `nearCells` of where the last press landed
///   (at most `follow` seconds before): typing goes on where it was, so that one is taken.
///   Otherwise the regions left form the landing, and its right edge is the caret.
///
/// What the rule gives up: a delete that brings back what the line showed a moment ago
/// passes for a blink (the presses around it still land), and a blink with no earlier blink
/// in the movie to compare with (the first second of a recording) passes for typing.
///
/// Stateless; any thread. Each call reads the movie with a decoder of its own, on a thread
/// of its own, while the calling thread grids and judges.
namespace reelwright::TypingDetector {

struct Settings {
    double window = 0.15;         ///< seconds after a press its echo is looked for
    double minimumWindow = 0.05;  ///< the window when the next press comes sooner
    double history = 1.5;         ///< seconds before a press searched for blinks
    /// Grid cell side in screen points (pixels at 1x). A glyph is about 7 x 14 points: 4
    /// gives it a few cells (a one-pixel stroke still moves its cell's mean by 50 levels at
    /// full contrast) and a 1080p picture 130,000 cells, a sixteenth of its pixels.
    int cell = 4;
    /// Luma levels (of 255) a changed cell's mean moves by: well above the encoder's
    /// flicker on still text (a few levels, averaged over 16 pixels), well below a stroke of
    /// dim text on a dark terminal (25 levels and more).
    int changeLevel = 10;
    int joinCells = 2;   ///< cells between components of one region: 8 points, a glyph's gaps
    /// Cells between regions that still form one landing: 64 points, a few glyphs or two
    /// lines, where an echo's parts (glyph, caret, a hint beside it) fall.
    int nearCells = 16;
    /// Of the picture's area, the most a region may cover: 0.5 %, 144 x 72 pixels at
    /// 1080p, a word and its line's neighbours; a scroll, a window or a screenful of
    /// output is larger by far.
    double maxRegionFraction = 0.005;
    double follow = 1.5;  ///< seconds a landing guides the choice among scattered changes
};

/// The grid cell side in recording pixels for a recording's pixels per point: glyphs grow
/// with the desktop's scale, and so do cells.
int cellPixels(const Settings& settings, double pixelsPerPoint);

/// The pictures around one press, and where typing was just before it; borrowed.
struct Moment {
    const LumaGrid* before = nullptr;   ///< shown at the press
    const LumaGrid* after = nullptr;    ///< shown `window` after it
    const LumaGrid* earlier = nullptr;  ///< shown `window` before it; null when it is `before`
    std::vector<const LumaGrid*> history;  ///< shown in the `history` before `before`, any order
    /// Where the last press landed, when that was at most `follow` seconds earlier.
    std::optional<TypingSpot::Landing> typing;
};

/// The landing of one press, or nothing (see the rule above). Pictures of another size
/// than `before` give nothing.
std::optional<TypingSpot::Landing> landing(const Moment& moment, const Settings& settings = {});

/// Progress as the fraction of presses judged, 0 to 1.
using Progress = std::function<void(double)>;

/// One spot per key press, in the order of `keys`, from the movie (the presses' times count
/// from its first picture, whatever time the file gives that). Decodes only around the
/// presses: it seeks to the keyframe before a press's history when that skips pictures, else
/// walks on with the same decoder, a few pictures ahead of the judging. Throws `MediaError`
/// when the movie can't be read, `OperationCancelled` once `stop` is requested (checked
/// between pictures).
std::vector<TypingSpot> detect(const std::filesystem::path& movie, const std::vector<KeyEvent>& keys,
                               double pixelsPerPoint, const Settings& settings = {},
                               const Progress& progress = {}, std::stop_token stop = {});

}  // namespace reelwright::TypingDetector

#pragma once

#include <vector>

#include "model/RecordingSession.h"
#include "typing/ScreenDamage.h"
#include "typing/TypingDetector.h"
#include "typing/TypingSpot.h"

/// Where each key press landed, from the damage the display server reported while
/// recording (`ScreenDamage`) instead of the movie's pictures: the same rule as
/// `TypingDetector`, on rectangles instead of grid cells, so both give the same kind of spot.
///
/// For a press at t (host time: the key's time plus the movie's first frame's):
/// - the change is what was reported in (t, t + window] (window as the detector's);
/// - a rectangle also reported, exactly, in the `history` before the press is a blink (a
///   caret or cursor redrawn in place), and a region three quarters of whose area was
///   reported in the window before the press is activity of its own (a video, a spinner);
///   both are left out;
/// - rectangles at most `joinCells` cells apart form a region; any region larger than
///   `maxRegionFraction` of the screen (output, a scroll, a window) gives no landing, nor do
///   regions more than `nearCells` apart, unless one alone is near where the last press
///   landed (at most `follow` seconds before); otherwise the one region left is the landing,
///   its right edge the caret.
///
/// What damage can't tell: content. A toolkit that redraws a whole widget for a blink and a
/// keystroke alike reports the same rectangle for both, and the press passes for a blink;
/// a window redrawn with nothing changed counts as changed. Cheap: a few comparisons of
/// rectangles per press. Stateless; any thread.
namespace reelwright::DamageTyping {

/// One spot per key press, in the order of `keys` (times from the movie's first frame, which
/// was taken at host time `firstFrameHostTime`), for a recording of `width` x `height` pixels.
std::vector<TypingSpot> spots(const ScreenDamage& damage, const std::vector<KeyEvent>& keys,
                              double firstFrameHostTime, int width, int height, double pixelsPerPoint,
                              const TypingDetector::Settings& settings = {});

/// Whether spots told by damage stand for the typing: at least half the presses landed.
/// Measured on real typing under Xvfb, a terminal's damage lands more presses than the frames
/// do (it sees a space move the cursor) and nearer the caret, while a GTK entry, redrawn
/// whole for every keystroke and blink, lands none: there the frames must be read.
bool telling(const std::vector<TypingSpot>& spots);

}  // namespace reelwright::DamageTyping

#pragma once

#include <vector>

#include "capture/InputTracker.h"
#include "capture/MonitorLayout.h"
#include "capture/ScreenRecorder.h"
#include "model/RecordingSession.h"

namespace reelwright {

/// The description of a finished capture: every tracked event, in the tracker's order
/// (none dropped, merged or reordered), moved onto the movie's time axis and pixel grid.
///
/// `recorded` gives the movie, its pixel size and its first frame's host time; `screenFrame`
/// is the recorded monitor in global points (y up). Pixels per point are the movie's width
/// over the frame's width: the movie alone decides the scale. Times are host time minus the
/// first frame's (events just before it are kept, with negative times); x is measured from
/// the frame's left edge and y down from its top edge. `keys` is always present, empty when
/// no key was tracked. Pure; any thread.
RecordingSession makeSession(const ScreenRecorder::Result& recorded, const ScreenRect& screenFrame,
                             const std::vector<InputTracker::RawEvent>& events);

}  // namespace reelwright

#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "compose/CursorArt.h"
#include "compose/FrameComposer.h"
#include "edit/OutputTimeline.h"
#include "model/RecordingSession.h"
#include "model/RenderSettings.h"

namespace reelwright {

/// The one way an output's composer is made from a project, shared by the export and the
/// preview so that both show the same camera, pointer and clicks. Stateless; any thread.
namespace OutputComposer {

/// The composer of `recording` (a movie of `duration` seconds) in `settings`: with `edited`
/// (`OutputTimeline::of` the project), one on the output's time axis, its camera through the
/// timeline's zooms and typing and its duration the output's; without, the recording's own,
/// following `typing` (recording times). `frame` is the export's (`ExportCanvas::frame`) or
/// the preview's width class. `earlier` lends its backdrop where it matches (see
/// `FrameComposer`). Throws as `FrameComposer`'s constructors do.
FrameComposer make(const RecordingSession& recording, const std::optional<OutputTimeline>& edited,
                   const RenderSettings& settings, const CursorArt& cursor, double duration,
                   OutputFrame frame, int maxBlurSamples, std::span<const CameraPath::Typing> typing = {},
                   const FrameComposer* earlier = nullptr);

}  // namespace OutputComposer

}  // namespace reelwright

/*
 * Chooses between the recording's own time axis and the edited output's when building a composer.
 */
#include "render/OutputComposer.h"

namespace reelwright {

FrameComposer OutputComposer::make(const RecordingSession& recording, const std::optional<OutputTimeline>& edited,
                                   const RenderSettings& settings, const CursorArt& cursor, double duration,
                                   OutputFrame frame, int maxBlurSamples,
                                   std::span<const CameraPath::Typing> typing, const FrameComposer* earlier) {
    if (!edited) return FrameComposer(recording, settings, cursor, duration, frame, maxBlurSamples, typing, earlier);
    // The session, duration, zooms and typing must all come from the timeline, as they share its
    // output times; the caller's `duration` and `typing` are ignored here.
    return FrameComposer(edited->session, settings, cursor, edited->duration(), frame, maxBlurSamples,
                         edited->zooms, edited->typing, earlier);
}

}  // namespace reelwright

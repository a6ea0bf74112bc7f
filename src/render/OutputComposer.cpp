#include "render/OutputComposer.h"

namespace reelwright {

FrameComposer OutputComposer::make(const RecordingSession& recording, const std::optional<OutputTimeline>& edited,
                                   const RenderSettings& settings, const CursorArt& cursor, double duration,
                                   std::int64_t outputWidth, int maxBlurSamples) {
    if (!edited) return FrameComposer(recording, settings, cursor, duration, outputWidth, maxBlurSamples);
    return FrameComposer(edited->session, settings, cursor, edited->duration(), outputWidth, maxBlurSamples,
                         edited->zooms);
}

}  // namespace reelwright

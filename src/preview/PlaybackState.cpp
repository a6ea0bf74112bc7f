/*
 * Derives the frame count and the last frame's time from a duration and frame rate, at
 * construction and again whenever the timeline is replaced.
 */
#include "preview/PlaybackState.h"

#include <algorithm>
#include <cmath>

#include "render/Renderer.h"

namespace reelwright {

PlaybackState::PlaybackState(const std::filesystem::path& movie, double duration_, int fps_,
                             std::shared_ptr<const FrameComposer> composer_, PlaybackEngine::Listener listener_,
                             std::size_t decodedAhead, std::shared_ptr<const TimeMap> map_)
    : fps(fps_), listener(std::move(listener_)), decoder(movie, decodedAhead), composer(std::move(composer_)) {
    setTimeline(duration_, std::move(map_));
    // The call above raised the count to 2; the first timeline is number 1.
    timeline = 1;
}

void PlaybackState::setTimeline(double duration_, std::shared_ptr<const TimeMap> map_) {
    // Non-finite values pass through unchanged, as std::max(0.0, NaN) would give 0.
    duration = std::isfinite(duration_) ? std::max(0.0, duration_) : duration_;
    frames = fps > 0 && fps <= 1000 ? Renderer::frameCount(duration, fps) : 1;
    // 90 frames at 30 fps put the last one at 89 / 30 = 2.967 s.
    lastTime = double(frames - 1) / double(std::max(1, fps));
    map = std::move(map_);
    ++timeline;
}

}  // namespace reelwright

#include "preview/PlaybackState.h"

#include <algorithm>
#include <cmath>

#include "render/Renderer.h"

namespace reelwright {

PlaybackState::PlaybackState(const std::filesystem::path& movie, double duration_, int fps_,
                             std::shared_ptr<const FrameComposer> composer_, PlaybackEngine::Listener listener_,
                             std::size_t decodedAhead, std::shared_ptr<const TimeMap> map_)
    : duration(std::isfinite(duration_) ? std::max(0.0, duration_) : duration_),
      fps(fps_),
      frames(fps_ > 0 && fps_ <= 1000 ? Renderer::frameCount(duration, fps_) : 1),
      lastTime(double(frames - 1) / double(std::max(1, fps_))),
      listener(std::move(listener_)),
      map(std::move(map_)),
      decoder(movie, decodedAhead),
      composer(std::move(composer_)) {}

}  // namespace reelwright

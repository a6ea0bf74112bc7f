#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/MovieReader.h"
#include "preview/PlaybackEngine.h"

namespace reelwright {

/// The player's composing step: one captured picture composed with a `FrameComposer` into
/// a `PreviewFrame`, on the composer's integer plane path and a conversion to BGRA where
/// the composer takes that path for the picture, else on its float path straight to BGRA.
/// Pixel memory of frames that are let go comes back for later frames.
///
/// Owned by the player's composer thread: not thread-safe. The frames it makes are
/// immutable and may be held anywhere, for as long as wanted.
class PreviewPainter {
public:
    PreviewPainter();
    ~PreviewPainter();
    PreviewPainter(const PreviewPainter&) = delete;
    PreviewPainter& operator=(const PreviewPainter&) = delete;

    /// The frame of `source` (the captured picture shown at `time` seconds) composed with
    /// `composer`; `generation` names the composer, `index` the frame number (-1 for a still).
    std::shared_ptr<const PreviewFrame> paint(const FrameComposer& composer, std::uint64_t generation,
                                              const VideoFrame& source, double time, std::int64_t index);

private:
    std::vector<std::uint8_t> planes_;  // the 4:2:0 canvas on the plane path
    std::uint64_t serials_ = 0;         // frames painted
};

}  // namespace reelwright

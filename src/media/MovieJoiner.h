#pragma once

#include <filesystem>
#include <stop_token>

#include "media/ExportFormat.h"

namespace reelwright::MovieJoiner {

/// Copies the first video stream of `video` and the first audio stream of `audio` into the
/// MPEG-4 movie `to`, without re-encoding either. Both keep their own timing from time 0;
/// audio packets that would end after the video's duration are dropped, so the audio is
/// never longer than the video. A file without the stream in question contributes nothing.
///
/// Deletes an earlier `to` first (ignoring a failure to do so). Throws `MediaError` when an
/// input can't be opened or the movie can't be written, `RenderError::failed("could not
/// create audio export session")` when no MPEG-4 muxer can be made, and
/// `OperationCancelled` once `stop` is requested (checked between packets); after any
/// throw no file is left at `to`. The inputs are only read.
void join(const std::filesystem::path& video, const std::filesystem::path& audio,
          const std::filesystem::path& to, std::stop_token stop = {});

/// The same into `container`'s movie: MPEG-4 (HEVC tagged "hvc1") or WebM. Throws
/// `std::invalid_argument` for GIF, which has no sound.
void join(const std::filesystem::path& video, const std::filesystem::path& audio,
          const std::filesystem::path& to, ExportFormat::Container container, std::stop_token stop = {});

}  // namespace reelwright::MovieJoiner

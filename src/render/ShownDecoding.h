#pragma once

#include <filesystem>
#include <functional>
#include <span>

#include "edit/TimeMap.h"
#include "media/MovieReader.h"

namespace reelwright {

/// Decoding only the pictures an edited output shows: the export's decoder seeks past a cut
/// (or a trimmed start) when a keyframe lies beyond where it is and no later than where the
/// output resumes, and stops after the last kept moment, so that an export takes time in
/// proportion to what it keeps rather than to the recording. Where a cut is shorter than the
/// keyframe spacing, decoding through it is what a seek would cost anyway.
///
/// Stateless; any thread.
namespace ShownDecoding {

/// What the decoder does after the picture at `position` (recording seconds, counted from
/// the first picture): decode on, seek to `to` (recording seconds), or stop.
struct Step {
    enum class Kind { decode, seek, stop };
    Kind kind = Kind::decode;
    double to = 0;
    friend bool operator==(const Step&, const Step&) = default;
};

/// The step after `position` for the kept `pieces` (`TimeMap::pieces()`) of a movie with
/// keyframes at `keyframes` (recording seconds, increasing; empty: never seek).
Step next(std::span<const TimeMap::Piece> pieces, std::span<const double> keyframes, double position);

/// Hands `push` the pictures of `reader` (positioned at its start) that `map` shows, in
/// presentation order, beginning with the movie's first picture (the time base of a
/// `FrameSelector`); ends at the last one needed or when `push` returns false. Where a seek
/// fails, the movie is opened again from `movie` and decoded through instead.
void decode(MovieReader& reader, const std::filesystem::path& movie, const TimeMap& map,
            const std::function<bool(VideoFrame&&)>& push);

}  // namespace ShownDecoding

}  // namespace reelwright

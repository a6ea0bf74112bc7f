#include "render/ShownDecoding.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace reelwright::ShownDecoding {

Step next(std::span<const TimeMap::Piece> pieces, std::span<const double> keyframes, double position) {
    if (pieces.empty() || position >= pieces.back().recordingEnd) return {Step::Kind::stop};
    // The piece being decoded, or the next one when the position lies in a cut before it.
    const auto piece = std::ranges::upper_bound(pieces, position, {}, &TimeMap::Piece::recordingEnd);
    const double resume = piece->recordingStart;
    if (position >= resume) return {};
    // The keyframe a seek to where the output resumes lands on: worth it only past here.
    const auto after = std::ranges::upper_bound(keyframes, resume);
    if (after == keyframes.begin() || *(after - 1) <= position) return {};
    return {Step::Kind::seek, resume};
}

void decode(MovieReader& reader, const std::filesystem::path& movie, const TimeMap& map,
            const std::function<bool(VideoFrame&&)>& push) {
    MovieReader* source = &reader;
    std::unique_ptr<MovieReader> reopened;
    std::vector<double> keyframes = reader.keyframeTimes();
    std::optional<double> base;
    double last = 0;
    for (;;) {
        if (base) {
            const Step step = next(map.pieces(), keyframes, last - *base);
            if (step.kind == Step::Kind::stop) return;
            if (step.kind == Step::Kind::seek && !source->seek(*base + step.to)) {
                // Where it is now is unknown: from the start again, without seeking.
                reopened = std::make_unique<MovieReader>(movie);
                source = reopened.get();
                keyframes.clear();
            }
        }
        std::optional<VideoFrame> frame = source->next();
        if (!frame) return;
        // A seek may land before what was already handed on.
        if (base && frame->time <= last) continue;
        if (!base) {
            base = frame->time;
            for (double& k : keyframes) k -= *base;
        }
        last = frame->time;
        if (!push(std::move(*frame))) return;
    }
}

}  // namespace reelwright::ShownDecoding

/*
 * Turns a project's trim, cuts, splits and speeds into a list of pieces and answers time lookups
 * on it by binary search. The constructor does all the slicing and keeps a running output total,
 * so the pieces come out sorted by recording start and by output start alike, which the searches
 * in both directions rely on. A lookup first finds its piece, then scales the offset inside that
 * piece by the speed factor.
 */
#include "edit/TimeMap.h"

#include <algorithm>
#include <cmath>

#include "edit/TimeRanges.h"

namespace reelwright {

namespace {

/// The speed at recording time `t` of a sorted, disjoint speed list.
Speed speedAt(const std::vector<SpeedRange>& sorted, double t) {
    // The ranges are disjoint, so the last one starting at or before `t` is the sole candidate.
    // With 2x over [6, 10], 8 gives 2x and 10 gives 1x, because a range's end is not part of it.
    const auto after = std::ranges::upper_bound(sorted, t, {}, &SpeedRange::start);
    if (after == sorted.begin()) return Speed::x1;
    const SpeedRange& range = *(after - 1);
    return t < range.end ? range.speed : Speed::x1;
}

}  // namespace

TimeMap::TimeMap(const Project& project, double duration) {
    duration_ = std::isfinite(duration) && duration > 0 ? duration : 0;
    const std::vector<SpeedRange> speeds = TimeRanges::resolved(project.speeds);

    // Every place where a piece may end inside a kept span: the user's split points and the
    // edges of the speed ranges.
    std::vector<double> edges = project.splits;
    for (const SpeedRange& range : speeds) {
        edges.push_back(range.start);
        edges.push_back(range.end);
    }
    // NaN has no place in an order and would break both the sort and the binary search below.
    // Infinite edges may stay, as the loop takes only edges inside a span.
    std::erase_if(edges, [](double t) { return std::isnan(t); });
    std::ranges::sort(edges);

    double output = 0;
    const auto add = [&](double start, double end) {
        // Every speed edge also ends a piece, so one speed holds throughout and the midpoint
        // avoids asking at a border. [6, 10] is probed at 8.
        const Speed speed = speedAt(speeds, start + (end - start) * 0.5);
        pieces_.push_back({start, end, speed, output});
        // Four seconds at 2x add 2 to the output total, which is where the next piece starts.
        output += (end - start) / speedFactor(speed);
    };
    for (const TimeRange& span : TimeRanges::kept(project, duration_)) {
        double from = span.start;
        // Edges on the span's own start or end are passed over, since they would make empty
        // pieces.
        for (auto edge = std::ranges::upper_bound(edges, span.start); edge != edges.end() && *edge < span.end; ++edge) {
            if (*edge == from) continue;  // repeated edges
            add(from, *edge);
            from = *edge;
        }
        add(from, span.end);
    }
    outputDuration_ = output;
}

bool TimeMap::isIdentity() const {
    if (pieces_.empty()) return duration_ == 0;
    double expected = 0;
    for (const Piece& piece : pieces_) {
        // Splits alone keep the identity. Exact comparison works because neighbouring pieces hold
        // the same edge value, copied and not recomputed.
        if (piece.speed != Speed::x1 || piece.recordingStart != expected) return false;
        expected = piece.recordingEnd;
    }
    return expected == duration_;
}

double TimeMap::outputEnd(std::size_t index) const {
    return index + 1 < pieces_.size() ? pieces_[index + 1].outputStart : outputDuration_;
}

std::optional<std::size_t> TimeMap::pieceAtOutput(double outputTime) const {
    if (pieces_.empty()) return std::nullopt;
    // NaN compares false with everything, so the search would run to the end and pick the last
    // piece instead of the first.
    if (std::isnan(outputTime)) outputTime = 0;
    const auto after = std::ranges::upper_bound(pieces_, outputTime, {}, &Piece::outputStart);
    return after == pieces_.begin() ? 0 : std::size_t(after - pieces_.begin()) - 1;
}

std::optional<std::size_t> TimeMap::pieceAtRecording(double recordingTime) const {
    const auto after = std::ranges::upper_bound(pieces_, recordingTime, {}, &Piece::recordingStart);
    if (after == pieces_.begin()) return std::nullopt;
    const std::size_t index = std::size_t(after - pieces_.begin()) - 1;
    // Also false for NaN, which the search above takes to the last piece. The end itself counts as
    // inside.
    if (!(recordingTime <= pieces_[index].recordingEnd)) return std::nullopt;
    return index;
}

double TimeMap::toRecording(double outputTime) const {
    const auto index = pieceAtOutput(outputTime);
    if (!index) return 0;
    const Piece& piece = pieces_[*index];
    // The clamp keeps rounding from stepping over a piece's end into the cut after it.
    const double offset = std::clamp(std::isnan(outputTime) ? 0.0 : outputTime, 0.0, outputDuration_) - piece.outputStart;
    // Output 5 s in a 2x piece that covers [6, 10] and plays from 4 has offset 1, giving 6 + 1 * 2
    // = 8.
    return std::clamp(piece.recordingStart + std::max(offset, 0.0) * speedFactor(piece.speed), piece.recordingStart,
                      piece.recordingEnd);
}

std::optional<double> TimeMap::toOutput(double recordingTime) const {
    const auto index = pieceAtRecording(recordingTime);
    if (!index) return std::nullopt;
    const Piece& piece = pieces_[*index];
    // The reverse of toRecording: 8 s in that piece gives 4 + 2 / 2 = 5. The minimum keeps a
    // rounded quotient from passing the start of the next piece.
    return std::min(piece.outputStart + (recordingTime - piece.recordingStart) / speedFactor(piece.speed),
                    outputEnd(*index));
}

double TimeMap::toOutputAtOrAfter(double recordingTime) const {
    if (const auto output = toOutput(recordingTime)) return *output;
    // Must come before the search, which would take NaN for a time after the last piece.
    if (std::isnan(recordingTime)) return 0;
    // Not kept: the first piece starting after it, if any, resumes the output.
    const auto next = std::ranges::upper_bound(pieces_, recordingTime, {}, &Piece::recordingStart);
    return next == pieces_.end() ? outputDuration_ : next->outputStart;
}

}  // namespace reelwright

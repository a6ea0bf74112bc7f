/*
 * Moves a recording's events, zooms and typing from recording time to the time of the edited
 * output. `of` builds the `TimeMap`, settles which zooms are shown, and passes each list through
 * the matching `onOutput`. Momentary events inside a cut are dropped, while spans and pointer
 * pictures are carried to where the output resumes. The source recording is left unchanged; the
 * results are new lists.
 */
#include "edit/OutputTimeline.h"

#include <algorithm>

#include "edit/ProjectEdits.h"

namespace reelwright {

namespace {

/// The events of `list` that the map keeps, at their output times, in the list's order.
template <typename Event>
std::vector<Event> keptEvents(const std::vector<Event>& list, const TimeMap& map) {
    std::vector<Event> kept;
    kept.reserve(list.size());
    for (Event event : list) {
        if (const auto output = map.toOutput(event.t)) {
            event.t = *output;
            kept.push_back(event);
        }
    }
    return kept;
}

}  // namespace

std::optional<OutputTimeline> OutputTimeline::of(const Project& project, const RecordingSession& recording,
                                                 double duration, std::span<const CameraPath::Typing> typing) {
    TimeMap map(project, duration);
    // Both conditions are needed: a project with its own zooms needs a timeline even when no time
    // changes, and an empty list of its own still differs from automatic zooms.
    if (map.isIdentity() && !project.zooms) return std::nullopt;
    // The automatic camera is simulated only when its segments are wanted.
    const std::vector<Zoom> shown = project.zooms ? *project.zooms : [&] {
        const CameraPath automatic(recording, project.settings, duration, typing);
        return ProjectEdits::zooms(project, EditContext::of(recording, automatic, duration));
    }();
    // The lists are all built before `map` is moved into the result; moving it earlier would leave
    // them reading an emptied map.
    RecordingSession session = onOutput(recording, map);
    std::vector<CameraPath::Zoom> zooms = onOutput(shown, map);
    std::vector<CameraPath::Typing> moved = onOutput(typing, map);
    return OutputTimeline{std::move(map), std::move(session), std::move(zooms), std::move(moved)};
}

RecordingSession OutputTimeline::onOutput(const RecordingSession& recording, const TimeMap& map) {
    RecordingSession session = recording;

    std::vector<CursorSample> sorted = recording.cursor;
    // The binary search below needs samples in time order. The stable sort keeps samples with
    // equal times in the order they were recorded.
    std::stable_sort(sorted.begin(), sorted.end(), [](const CursorSample& a, const CursorSample& b) { return a.t < b.t; });
    session.cursor.clear();
    // With no samples there is nothing to interpolate, and `edge` uses the interpolated point
    // without checking it.
    if (!sorted.empty()) {
        for (std::size_t i = 0; i < map.pieces().size(); ++i) {
            const TimeMap::Piece& piece = map.pieces()[i];
            const double factor = speedFactor(piece.speed);
            const auto edge = [&](double recordingTime, double outputTime) {
                const auto at = CameraPath::interpolate(sorted, recordingTime);
                session.cursor.push_back({outputTime, at->first, at->second});
            };
            edge(piece.recordingStart, piece.outputStart);
            // Samples exactly on either end of the piece are skipped, because `edge` already
            // supplies those points. For a piece from 10 to 14 s at 2x that starts at output
            // second 5, a sample at 12 s lands at 5 + (12 - 10) / 2 = 6.
            const auto first = std::ranges::upper_bound(sorted, piece.recordingStart, {}, &CursorSample::t);
            for (auto s = first; s != sorted.end() && s->t < piece.recordingEnd; ++s)
                session.cursor.push_back({piece.outputStart + (s->t - piece.recordingStart) / factor, s->x, s->y});
            edge(piece.recordingEnd, map.outputEnd(i));
        }
    }

    session.clicks = keptEvents(recording.clicks, map);
    // A recording without key data stays without it, rather than gaining an empty list.
    if (recording.keys) session.keys = keptEvents(*recording.keys, map);
    for (PointerPicture& picture : session.pointerPictures) picture.t = map.toOutputAtOrAfter(picture.t);
    return session;
}

std::vector<CameraPath::Zoom> OutputTimeline::onOutput(std::span<const Zoom> zooms, const TimeMap& map) {
    std::vector<CameraPath::Zoom> moved;
    for (const Zoom& zoom : zooms) {
        const double start = map.toOutputAtOrAfter(zoom.start);
        const double end = map.toOutputAtOrAfter(zoom.end);
        // Both edges of a zoom inside one cut land on the same output time. With a cut from 3 to
        // 6, a zoom from 4 to 5 has both edges where second 6 plays, so it is dropped.
        if (!(end > start)) continue;
        moved.push_back({start, end, zoom.level, zoom.focus.x, zoom.focus.y, zoom.focus.kind == ZoomFocus::Kind::pointer});
    }
    return moved;
}

std::vector<CameraPath::Typing> OutputTimeline::onOutput(std::span<const CameraPath::Typing> typing,
                                                         const TimeMap& map) {
    std::vector<CameraPath::Typing> moved;
    for (const CameraPath::Typing& run : typing) {
        // Only the landings are moved; what remains of a run stays one run, even when a cut
        // removed its middle.
        CameraPath::Typing kept{keptEvents(run.points, map)};
        if (!kept.points.empty()) moved.push_back(std::move(kept));
    }
    return moved;
}

}  // namespace reelwright

/*
 * Implements the editing operations as functions from one project to the next: each returns either
 * a changed copy with a step name or a refusal with a reason. Piece operations build a `TimeMap`
 * to turn an index or a moment into recording times, then edit cuts, splits, speeds or the trim.
 * Zoom operations work on the list `zooms` shows, and storing that list makes the automatic zooms
 * the user's own. Times that are not numbers are refused; others are mostly clamped to the room
 * there is. An edit may thus return an equal project, which `EditHistory` does not keep as a step.
 */
#include "edit/ProjectEdits.h"

#include <algorithm>
#include <cmath>

#include "edit/TimeMap.h"
#include "edit/TimeRanges.h"

namespace reelwright {

// The automatic zooms are those of `camera`, so settings that alter its segments call for a new
// camera and a new context.
EditContext EditContext::of(const RecordingSession& session, const CameraPath& camera, double duration) {
    return {duration, camera.width(), camera.height(), camera.segments(), session.cursor};
}

namespace ProjectEdits {

namespace {

const std::string notANumber = "The time given is not a number.";
const std::string noSuchPiece = "There is no such piece.";
const std::string noSuchZoom = "There is no such zoom.";

/// The recording's length as the time map takes it.
double lengthOf(const EditContext& context) {
    // A length that is NaN, infinite or negative becomes 0, so callers can use the result as a
    // clamp bound.
    return std::isfinite(context.duration) && context.duration > 0 ? context.duration : 0;
}

/// The room zoom `index` of `list` may take: from its neighbour before (or 0) to its
/// neighbour after (or the recording's end).
TimeRange roomOf(const std::vector<Zoom>& list, std::size_t index, double duration) {
    const double from = index > 0 ? list[index - 1].end : 0;
    const double to = index + 1 < list.size() ? list[index + 1].start : duration;
    // The end is never before the neighbour's end, even when that neighbour reaches past the
    // recording; the room is then empty rather than reversed.
    return {std::max(from, 0.0), std::max(std::min(to, duration), from)};
}

/// The project with zoom `index` of its shown list changed by `change`, or refused when
/// there is no such zoom.
template <typename Change>
Edit withZoom(const Project& project, const EditContext& context, std::size_t index, std::string_view name,
              Change&& change) {
    // For a project still on automatic zooms this list is a fresh copy of them. Storing it below
    // fixes all of them, not just the changed one, and they stop following the settings.
    std::vector<Zoom> list = zooms(project, context);
    if (index >= list.size()) return Edit::refused(noSuchZoom);
    Project next = project;
    // The room depends only on the neighbours, so `change` may move the zoom freely within it
    // without breaking the order of the list.
    change(list[index], roomOf(list, index, lengthOf(context)));
    next.zooms = std::move(list);
    return Edit::made(std::move(next), name);
}

/// The kept piece `index`, if there is one.
std::optional<TimeMap::Piece> pieceOf(const Project& project, const EditContext& context, std::size_t index) {
    // Indexes count the kept pieces of this very project. After a split or a deletion the same
    // index may name another piece.
    const TimeMap map(project, context.duration);
    if (index >= map.pieces().size()) return std::nullopt;
    return map.pieces()[index];
}

}  // namespace

std::vector<Zoom> zooms(const Project& project, const EditContext& context) {
    if (project.zooms) return *project.zooms;
    std::vector<Zoom> list;
    for (const CameraPath::Segment& segment : context.automaticZooms) {
        const Zoom zoom = Zoom::fromSegment(segment, project.settings.zoomLevel, lengthOf(context));
        // Segments that start at or beyond the recording's end come out empty and are skipped, so
        // an index into this list can differ from one into the automatic segments.
        if (zoom.end > zoom.start) list.push_back(zoom);
    }
    return list;
}

Edit split(const Project& project, const EditContext& context, double at) {
    if (std::isnan(at)) return Edit::refused(notANumber);
    const TimeMap map(project, context.duration);
    const auto index = map.pieceAtRecording(at);
    if (!index) return Edit::refused("There is nothing to split there: that moment is cut.");
    const TimeMap::Piece& piece = map.pieces()[*index];
    // Both halves must be long enough. This also keeps the split list free of repeats, since
    // existing splits in the kept span are already piece edges.
    if (at - piece.recordingStart < minPieceLength || piece.recordingEnd - at < minPieceLength)
        return Edit::refused("That is too close to the edge of a piece to split.");
    Project next = project;
    // Inserting at the upper bound keeps the splits sorted.
    next.splits.insert(std::ranges::upper_bound(next.splits, at), at);
    return Edit::made(std::move(next), "Split");
}

Edit deletePiece(const Project& project, const EditContext& context, std::size_t index) {
    const auto piece = pieceOf(project, context, index);
    if (!piece) return Edit::refused(noSuchPiece);
    Project next = project;
    next.cuts.push_back({piece->recordingStart, piece->recordingEnd});
    // The new cut is appended out of order and may touch its neighbours, while `Project` wants
    // cuts sorted and apart.
    next.cuts = TimeRanges::united(std::move(next.cuts));
    // Split points inside or at the edge of a cut no longer divide anything.
    std::erase_if(next.splits, [&](double t) {
        // With splits at 4 and 6, deleting the piece between them removes both, because the cut's
        // own edges now end the neighbouring pieces.
        return std::ranges::any_of(next.cuts, [&](const TimeRange& cut) { return t >= cut.start && t <= cut.end; });
    });
    return Edit::made(std::move(next), "Delete Piece");
}

Edit setPieceSpeed(const Project& project, const EditContext& context, std::size_t index, Speed speed) {
    const auto piece = pieceOf(project, context, index);
    if (!piece) return Edit::refused(noSuchPiece);
    Project next = project;
    next.speeds = TimeRanges::resolved(next.speeds);
    // The range is stored in recording time, so cutting or speeding up earlier pieces later does
    // not shift it.
    TimeRanges::paint(next.speeds, piece->recordingStart, piece->recordingEnd, speed);
    return Edit::made(std::move(next), "Change Speed");
}

Edit trimStart(const Project& project, const EditContext& context, double at) {
    if (std::isnan(at)) return Edit::refused(notANumber);
    // An untrimmed project has an infinite end, which becomes the recording's length here.
    const double end = std::min(project.trim.end, lengthOf(context));
    Project next = project;
    // Leaves at least `minPieceLength` before the end. In a recording shorter than that, the start
    // can only be 0.
    next.trim.start = std::clamp(at, 0.0, std::max(end - minPieceLength, 0.0));
    return Edit::made(std::move(next), "Trim Start");
}

Edit trimEnd(const Project& project, const EditContext& context, double at) {
    if (std::isnan(at)) return Edit::refused(notANumber);
    const double duration = lengthOf(context);
    Project next = project;
    // The inner `min` keeps the lower bound from passing the upper one in a very short recording,
    // as `std::clamp` requires.
    next.trim.end = std::clamp(at, std::min(std::max(project.trim.start, 0.0) + minPieceLength, duration), duration);
    return Edit::made(std::move(next), "Trim End");
}

// Handles three kinds of edge: one shared with a neighbour moves the border between the two, one
// beside a cut resizes the cut, and an outer edge becomes a trim. The first two then carry along
// the splits and speed ranges that sat on the old edge.
Edit movePieceEdge(const Project& project, const EditContext& context, std::size_t index, bool end, double at) {
    if (std::isnan(at)) return Edit::refused(notANumber);
    const TimeMap map(project, context.duration);
    const auto pieces = map.pieces();
    if (index >= pieces.size()) return Edit::refused(noSuchPiece);
    const TimeMap::Piece& piece = pieces[index];
    const double edge = end ? piece.recordingEnd : piece.recordingStart;
    constexpr double same = 1e-9;
    // `edge` stays the old position throughout, so this still finds what was there after a cut has
    // been moved. Times are matched within a tolerance rather than exactly.
    const auto at_ = [&](double t) { return std::abs(t - edge) < same; };

    // The neighbour sharing the edge, where the two pieces meet with nothing cut between.
    const TimeMap::Piece* neighbour = nullptr;
    if (end && index + 1 < pieces.size() && at_(pieces[index + 1].recordingStart)) neighbour = &pieces[index + 1];
    if (!end && index > 0 && at_(pieces[index - 1].recordingEnd)) neighbour = &pieces[index - 1];

    Project next = project;
    double to = 0;
    if (neighbour) {
        const double from = end ? piece.recordingStart : neighbour->recordingStart;
        const double until = end ? neighbour->recordingEnd : piece.recordingEnd;
        // Both pieces keep their minimum length. If they are too short together, the outer `max`
        // keeps the bounds in order and the first piece gets its minimum.
        to = std::clamp(at, from + minPieceLength, std::max(until - minPieceLength, from + minPieceLength));
    } else {
        // An end edge borders the start of a cut, and a start edge borders the end of one.
        const auto cut = std::ranges::find_if(next.cuts, [&](const TimeRange& c) { return at_(end ? c.start : c.end); });
        if (cut == next.cuts.end()) {
            // The trim edits know only the whole kept span, so the limit from this piece is
            // applied first; otherwise a drag could run past the piece into the ones beyond it.
            // The step then carries the trim's name.
            return end ? trimEnd(project, context, std::max(at, piece.recordingStart + minPieceLength))
                       : trimStart(project, context, std::min(at, piece.recordingEnd - minPieceLength));
        }
        // The cut grows into the piece, or gives back what it took, up to its other edge.
        if (end) {
            // For a piece from 2 to 6 and a cut from 6 to 8, dragging to 7 leaves a cut from 7 to
            // 8. Dragging to 9 stops at 8 and empties the cut.
            to = std::clamp(at, piece.recordingStart + minPieceLength, std::max(cut->end, piece.recordingStart + minPieceLength));
            cut->start = to;
        } else {
            // The mirror case: for a piece from 8 to 12 after the same cut, dragging to 7 leaves a
            // cut from 6 to 7, and dragging to 5 stops at 6.
            to = std::clamp(at, std::min(cut->start, piece.recordingEnd - minPieceLength), piece.recordingEnd - minPieceLength);
            cut->end = to;
        }
        if (cut->end - cut->start < same) {
            // Given back whole: the pieces on both sides meet there, still two pieces.
            const double where = cut->start;
            // `where` was copied first because erasing invalidates `cut`.
            next.cuts.erase(cut);
            if (where > 0 && where < lengthOf(context))
                next.splits.insert(std::ranges::upper_bound(next.splits, where), where);
        }
    }
    // Whatever divided the pieces there moves with the edge: a split, a speed range's ends.
    for (double& split : next.splits)
        if (at_(split)) split = to;
    // A moved split may coincide with another one, so order and uniqueness are restored here.
    std::ranges::sort(next.splits);
    next.splits.erase(std::ranges::unique(next.splits).begin(), next.splits.end());
    for (SpeedRange& range : next.speeds) {
        // Where two ranges meet at the edge, the end of one and the start of the other both move,
        // so no gap or overlap opens between them.
        if (at_(range.start)) range.start = to;
        if (at_(range.end)) range.end = to;
    }
    // A range whose start was carried to or past its end covers nothing any more.
    std::erase_if(next.speeds, [](const SpeedRange& r) { return !(r.end > r.start); });
    return Edit::made(std::move(next), end ? "Move Piece End" : "Move Piece Start");
}

Edit addZoom(const Project& project, const EditContext& context, double at) {
    if (std::isnan(at)) return Edit::refused(notANumber);
    const double duration = lengthOf(context);
    at = std::clamp(at, 0.0, duration);
    std::vector<Zoom> list = zooms(project, context);
    // `after` is the first zoom that starts later than `at`, so the one before it is the only
    // candidate to contain `at` in a sorted list without overlaps. A moment exactly at that zoom's
    // end is free.
    const auto after = std::ranges::upper_bound(list, at, {}, &Zoom::start);
    if (after != list.begin() && at < (after - 1)->end) return Edit::refused("There is already a zoom there.");
    const double from = after != list.begin() ? (after - 1)->end : 0;
    const double to = after != list.end() ? std::min(after->start, duration) : duration;
    if (to - from < minZoomLength) return Edit::refused("There is no room for a zoom there.");

    Zoom zoom;
    zoom.end = std::min(at + defaultZoomLength, to);
    // Close to the next zoom or the recording's end, the new zoom is cut short at `to`, and its
    // start moves back before `at` to reach the minimum length. The check above guarantees that
    // this fits.
    zoom.start = std::max(std::min(at, zoom.end - minZoomLength), from);
    zoom.level = SettingRanges::zoomLevel.clamp(project.settings.zoomLevel);
    // Looked up at the final start, which may be earlier than `at`, since the view opens there.
    // Without a pointer position it opens on the middle of the picture.
    const auto pointer = CameraPath::interpolate(context.pointer, zoom.start);
    zoom.focus = pointer ? ZoomFocus::followPointer(pointer->first, pointer->second)
                         : ZoomFocus::followPointer(context.width / 2, context.height / 2);
    list.insert(after, zoom);
    Project next = project;
    next.zooms = std::move(list);
    return Edit::made(std::move(next), "Add Zoom");
}

Edit moveZoom(const Project& project, const EditContext& context, std::size_t index, double start) {
    if (std::isnan(start)) return Edit::refused(notANumber);
    return withZoom(project, context, index, "Move Zoom", [&](Zoom& zoom, TimeRange room) {
        // The length is kept unless the room is smaller. For a zoom from 4 to 7 with room from 2
        // to 10, a requested start of 9 becomes 10 - 3 = 7, and the end becomes 10.
        const double length = std::min(zoom.end - zoom.start, room.end - room.start);
        zoom.start = std::clamp(start, room.start, room.end - length);
        // Guards against rounding that would push the end into the next zoom.
        zoom.end = std::min(zoom.start + length, room.end);
    });
}

Edit setZoomStart(const Project& project, const EditContext& context, std::size_t index, double start) {
    if (std::isnan(start)) return Edit::refused(notANumber);
    return withZoom(project, context, index, "Resize Zoom", [&](Zoom& zoom, TimeRange room) {
        // The end stays put. The `max` keeps the bounds in order when the zoom ends less than the
        // minimum length after the room begins.
        zoom.start = std::clamp(start, room.start, std::max(zoom.end - minZoomLength, room.start));
    });
}

Edit setZoomEnd(const Project& project, const EditContext& context, std::size_t index, double end) {
    if (std::isnan(end)) return Edit::refused(notANumber);
    return withZoom(project, context, index, "Resize Zoom", [&](Zoom& zoom, TimeRange room) {
        // The start stays put. Where the room ends before the minimum length is reached, the zoom
        // can only fill the room.
        zoom.end = std::clamp(end, std::min(zoom.start + minZoomLength, room.end), room.end);
    });
}

Edit setZoomLevel(const Project& project, const EditContext& context, std::size_t index, double level) {
    return withZoom(project, context, index, "Change Zoom Level",
                    [&](Zoom& zoom, TimeRange) { zoom.level = SettingRanges::zoomLevel.clamp(level); });
}

Edit setZoomFocus(const Project& project, const EditContext& context, std::size_t index, ZoomFocus focus) {
    const auto within = [](double value, double size) {
        // A coordinate that is not a number falls back to the middle of its axis instead of
        // refusing the whole edit.
        return std::isnan(value) ? size / 2 : std::clamp(value, 0.0, std::max(size, 0.0));
    };
    return withZoom(project, context, index, "Change Zoom Focus", [&](Zoom& zoom, TimeRange) {
        zoom.focus = {focus.kind, within(focus.x, context.width), within(focus.y, context.height)};
    });
}

Edit deleteZoom(const Project& project, const EditContext& context, std::size_t index) {
    std::vector<Zoom> list = zooms(project, context);
    if (index >= list.size()) return Edit::refused(noSuchZoom);
    list.erase(list.begin() + std::ptrdiff_t(index));
    Project next = project;
    // Deleting the last zoom stores an empty list, which means no zooms at all; only an absent
    // list means the automatic ones.
    next.zooms = std::move(list);
    return Edit::made(std::move(next), "Delete Zoom");
}

Edit resetZooms(const Project& project) {
    Project next = project;
    // Removes the list itself, so `zooms` derives them from the automatic segments again.
    next.zooms.reset();
    return Edit::made(std::move(next), "Reset Zooms");
}

Edit setSettings(const Project& project, const RenderSettings& settings) {
    Project next = project;
    // Zooms the user owns keep their levels, while automatic ones take the new zoom level the next
    // time `zooms` is called.
    next.settings = settings;
    return Edit::made(std::move(next), "Change Settings");
}

}  // namespace ProjectEdits

}  // namespace reelwright

#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "camera/CameraPath.h"
#include "edit/Project.h"
#include "model/RecordingSession.h"

namespace reelwright {

/// What the editing operations need to know about the recording besides the project.
/// Make a new one when the project's settings change: the automatic zooms follow them.
struct EditContext {
    double duration = 0;  ///< seconds of the movie
    double width = 0;     ///< pixels of the movie frame
    double height = 0;
    /// `CameraPath(session, project.settings, duration).segments()`: the zooms a project
    /// without its own list shows, and the list the user's first zoom edit starts from.
    std::vector<CameraPath::Segment> automaticZooms;
    /// The pointer's samples sorted by time, borrowed: a new zoom opens where the pointer is.
    std::span<const CursorSample> pointer;

    /// The context of `session` shown through `camera`; borrows `session.cursor`, which must
    /// outlive the context.
    static EditContext of(const RecordingSession& session, const CameraPath& camera, double duration);
};

/// The outcome of one editing operation: the next project and the operation's name for the
/// undo menu ("Delete Piece"), or why nothing was done, in the user's words.
class Edit {
public:
    static Edit made(Project next, std::string_view name) { return Edit(std::move(next), name, {}); }
    static Edit refused(std::string reason) { return Edit(std::nullopt, {}, std::move(reason)); }

    bool ok() const { return next_.has_value(); }
    explicit operator bool() const { return ok(); }
    /// The next project; only when ok().
    const Project& project() const { return *next_; }
    /// The operation's name, title case ("Trim Start"); empty when refused.
    std::string_view name() const { return name_; }
    /// Why the operation was refused; empty when ok().
    const std::string& reason() const { return reason_; }

private:
    Edit(std::optional<Project> next, std::string_view name, std::string reason)
        : next_(std::move(next)), name_(name), reason_(std::move(reason)) {}
    std::optional<Project> next_;
    std::string_view name_;
    std::string reason_;
};

/// The editing operations: each maps a project to the next one and never changes its input.
/// One style throughout: a number out of range (a time beyond the recording, a zoom dragged
/// over its neighbour, a level above 4x) is clamped to the nearest value that keeps the
/// project's rules, and a request with no such value (no piece at that index, a split inside
/// a cut, no room for a zoom, a time that is not a number) is refused with a reason.
///
/// Times are recording seconds (`TimeMap::toRecording` turns a playhead into one). Pieces are
/// counted as in `TimeMap(project, context.duration).pieces()`, zooms as in
/// `zooms(project, context)`. The zoom operations on a project without its own zoom list
/// first take the automatic zooms as the user's. Stateless; any thread.
namespace ProjectEdits {

/// No split makes a piece shorter than this, in seconds; trims keep at least this much.
inline constexpr double minPieceLength = 0.1;
/// The shortest a zoom can be resized to, in seconds.
inline constexpr double minZoomLength = 0.5;
/// The length of a newly added zoom where its neighbours leave room, in seconds.
inline constexpr double defaultZoomLength = 3.0;

/// The zooms the project shows: its own list, or the automatic zooms as user zooms at the
/// settings' level, each within the recording.
std::vector<Zoom> zooms(const Project& project, const EditContext& context);

/// Splits the piece holding `at` into two there.
Edit split(const Project& project, const EditContext& context, double at);
/// Cuts piece `index` out of the output.
Edit deletePiece(const Project& project, const EditContext& context, std::size_t index);
/// Plays piece `index` at `speed`.
Edit setPieceSpeed(const Project& project, const EditContext& context, std::size_t index, Speed speed);
/// Moves the start of the kept span to `at`, which stays at least `minPieceLength` before its end.
Edit trimStart(const Project& project, const EditContext& context, double at);
/// Moves the end of the kept span to `at`, which stays at least `minPieceLength` after its start.
Edit trimEnd(const Project& project, const EditContext& context, double at);

/// Moves piece `index`'s start (`end` false) or end edge to `at`, whatever the edge is: a
/// split or a change of speed shared with the neighbouring piece (which changes too), the
/// edge of a cut (the cut grows or shrinks; one shrunk to nothing leaves a split where it
/// was), or an end of the kept span (a trim). Clamped so that every piece keeps at least
/// `minPieceLength` and a cut's edge never passes its other edge.
Edit movePieceEdge(const Project& project, const EditContext& context, std::size_t index, bool end, double at);

/// Adds a zoom of `defaultZoomLength` from `at` (shortened, or moved back to keep
/// `minZoomLength`, where a neighbour or the recording's end comes first), at the settings'
/// level and following the pointer from where it is at its start.
Edit addZoom(const Project& project, const EditContext& context, double at);
/// Moves zoom `index` to start at `start`, keeping its length, between its neighbours.
Edit moveZoom(const Project& project, const EditContext& context, std::size_t index, double start);
/// Moves zoom `index`'s start edge, between the neighbour before and `minZoomLength` before its end.
Edit setZoomStart(const Project& project, const EditContext& context, std::size_t index, double start);
/// Moves zoom `index`'s end edge, between `minZoomLength` after its start and the neighbour after.
Edit setZoomEnd(const Project& project, const EditContext& context, std::size_t index, double end);
/// Sets zoom `index`'s level, clamped to `SettingRanges::zoomLevel`.
Edit setZoomLevel(const Project& project, const EditContext& context, std::size_t index, double level);
/// Sets where zoom `index` looks; the point is clamped to the frame.
Edit setZoomFocus(const Project& project, const EditContext& context, std::size_t index, ZoomFocus focus);
/// Removes zoom `index`; the project keeps its own (possibly empty) list.
Edit deleteZoom(const Project& project, const EditContext& context, std::size_t index);
/// Goes back to the automatic zooms.
Edit resetZooms(const Project& project);

/// Changes the look.
Edit setSettings(const Project& project, const RenderSettings& settings);

}  // namespace ProjectEdits

}  // namespace reelwright

#pragma once

#include <limits>
#include <optional>
#include <vector>

#include "camera/CameraPath.h"
#include "model/RenderSettings.h"

namespace reelwright {

/// A span of recording time, in seconds from the movie's first frame; `start <= end`.
struct TimeRange {
    double start = 0;
    double end = 0;
    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

/// How fast a stretch of the recording plays in the output. Only these rates exist: the
/// timeline offers them as fixed steps and the sounds are synthesised for them.
enum class Speed { x1, x1_5, x2, x4, x8 };

/// The rate of a speed as a factor: 1, 1.5, 2, 4 or 8 recording seconds per output second.
double speedFactor(Speed speed);

/// The speed whose factor is `factor`; nothing for any other number.
std::optional<Speed> speedOfFactor(double factor);

/// A stretch of the recording played faster than real time.
struct SpeedRange {
    double start = 0;  ///< recording seconds
    double end = 0;    ///< recording seconds, >= start
    Speed speed = Speed::x2;
    friend bool operator==(const SpeedRange&, const SpeedRange&) = default;
};

/// Where a zoom looks. The point is in recording pixels (origin top-left, y down) and means
/// what `CameraPath::Segment::focusX/focusY` means for an automatic segment:
/// - `pointer`: the view opens on the point, then follows the pointer as the automatic
///   camera does;
/// - `fixed`: the view stays centred on the point (clamped to the frame by the camera).
struct ZoomFocus {
    enum class Kind { pointer, fixed };
    Kind kind = Kind::pointer;
    double x = 0;
    double y = 0;

    static ZoomFocus followPointer(double openX, double openY) { return {Kind::pointer, openX, openY}; }
    static ZoomFocus fixedAt(double x, double y) { return {Kind::fixed, x, y}; }
    friend bool operator==(const ZoomFocus&, const ZoomFocus&) = default;
};

/// One zoom the user owns: the camera is in at `level` from `start` to `end`.
struct Zoom {
    double start = 0;  ///< recording seconds
    double end = 0;    ///< recording seconds, > start
    double level = SettingRanges::zoomLevel.initial;  ///< times the screen, in `SettingRanges::zoomLevel`
    ZoomFocus focus;

    /// The user's copy of an automatic segment at the settings' zoom level, its end moved
    /// into a recording of `duration` seconds (automatic segments may end beyond it).
    static Zoom fromSegment(const CameraPath::Segment& segment, double level, double duration);

    friend bool operator==(const Zoom&, const Zoom&) = default;
};

/// Everything the user changed about one recording: which parts are kept and how fast they
/// play, where the camera zooms, and the look. A plain value: editing operations
/// (`ProjectEdits`) map one project to the next and undo keeps earlier values.
///
/// Times are recording seconds, never output seconds; `TimeMap` relates the two. Nothing here
/// is clamped to the recording's length (which the project does not know): the default
/// value keeps the whole recording of whatever length, so a recording never edited plays
/// and exports exactly as before.
///
/// The kept pieces are the trimmed span minus the cuts, divided at the split points and at
/// the edges of the speed ranges. Splitting adds a point, deleting a piece adds a cut, and
/// setting a piece's speed writes a speed range over exactly that piece.
struct Project {
    /// The kept span; an `end` at or beyond the recording's length (the default, infinity)
    /// means "to the end of the recording".
    TimeRange trim{0, std::numeric_limits<double>::infinity()};
    /// Removed spans, sorted by start, neither overlapping nor touching.
    std::vector<TimeRange> cuts;
    /// Recording times where one piece ends and the next begins, sorted, none repeated.
    std::vector<double> splits;
    /// Spans played faster, sorted by start, not overlapping; the rest plays at 1x.
    std::vector<SpeedRange> speeds;
    /// The user's zooms, sorted by start, not overlapping. Nothing: the automatic segments
    /// that `CameraPath` finds from the session and `settings`, which keep following the
    /// settings as they change. Once the user edits one zoom the list is the user's.
    std::optional<std::vector<Zoom>> zooms;
    /// The look of the output.
    RenderSettings settings;

    friend bool operator==(const Project&, const Project&) = default;
};

}  // namespace reelwright

#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/RecordingSession.h"
#include "model/RenderSettings.h"

namespace reelwright {

/// The camera and the drawn pointer at one time, in recording pixels
/// (origin top-left, y down).
struct CameraState {
    double centerX = 0;  ///< point of the recording shown at the centre of the view
    double centerY = 0;
    double zoom = 1;     ///< magnification; 1 shows the whole recording
    double cursorX = 0;  ///< where the pointer is drawn
    double cursorY = 0;
};

/// The automatic camera of one recording under one set of settings: zoom
/// segments around activity, and camera states pre-simulated with critically
/// damped springs at 240 steps per second.
///
/// Built completely by the constructor (linear in the duration), immutable
/// afterwards and safe to read from any number of threads at once.
class CameraPath {
public:
    /// A span of activity during which the camera is zoomed in.
    struct Segment {
        double start = 0;   ///< seconds
        double end = 0;     ///< seconds; may lie beyond the duration
        double focusX = 0;  ///< pixels: the activity that opened the segment
        double focusY = 0;
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    /// The simulation step, 1/240 s as a double.
    static constexpr double step = 1.0 / 240.0;

    /// `duration` is the movie's length in seconds. A non-finite or negative
    /// duration is taken as 0 (two states, no segments).
    CameraPath(const RecordingSession& session, const RenderSettings& settings, double duration);

    double width() const { return width_; }
    double height() const { return height_; }
    const std::vector<Segment>& segments() const { return segments_; }

    /// The camera at a time, interpolated between the two nearest states and
    /// clamped so that the view stays inside the recording. Constant time.
    CameraState state(double time) const;

    /// 1 at a click, falling linearly to 0 over the following 0.2 s; only the
    /// latest click at or before `time` counts.
    double clickPulse(double time) const;

    /// Pointer position at a time over samples sorted by time (linear between
    /// neighbours, held before the first and after the last); nothing without samples.
    static std::optional<std::pair<double, double>> interpolate(std::span<const CursorSample> sorted, double time);

    /// Number of simulated states (for tests and benchmarks).
    std::size_t stateCount() const { return states_.size(); }

private:
    double width_;
    double height_;
    std::vector<Segment> segments_;
    std::vector<CameraState> states_;
    std::vector<double> clickTimes_;
};

}  // namespace reelwright

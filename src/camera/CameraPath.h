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

/// The camera of one recording under one set of settings: zoom segments around
/// activity (or the zooms the caller gives), and camera states pre-simulated with
/// critically damped springs at 240 steps per second.
///
/// Typing, when the caller gives it, is activity too: each landed key press opens or
/// extends a segment as a click does, and from a landing on the camera keeps the caret
/// (the latest landing) in view instead of the pointer, until the pointer moves more than
/// 12 points from where it was at that landing, a click comes, or the segment ends. So a
/// pointer parked in a corner while the user types leaves the camera on the text.
///
/// The path knows one time axis, the session's. An edited output builds its path over
/// the output's axis, from a session whose times were moved there, so that the springs
/// run on the timeline the viewer sees and never jump where a cut joins two pieces.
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

    /// A zoom the caller chose, in place of the automatic segments: from `start` to `end`
    /// the camera is in at `level`, opening on the focus point, then either following the
    /// pointer as an automatic segment does or staying on the point (clamped to the frame).
    struct Zoom {
        double start = 0;   ///< seconds
        double end = 0;     ///< seconds, > start
        double level = 2;   ///< magnification; a value below 1 or not a number counts as 1
        double focusX = 0;  ///< pixels of the recording
        double focusY = 0;
        bool followPointer = true;
        friend bool operator==(const Zoom&, const Zoom&) = default;
    };

    /// A stretch of typing the camera follows: where the caret was after each landed press,
    /// in time order. The caller finds it (src/typing); the camera only follows the points.
    struct Typing {
        struct Point {
            double t = 0;  ///< seconds on the path's time axis
            double x = 0;  ///< recording pixels
            double y = 0;
            friend bool operator==(const Point&, const Point&) = default;
        };
        std::vector<Point> points;
        friend bool operator==(const Typing&, const Typing&) = default;
    };

    /// A view narrower (or lower) than the recording: at zoom 1 the camera shows `width` x
    /// `height` recording pixels (at most the recording's size) and follows the pointer
    /// through the screen with the same springs as inside a zoom. The framing: the view's
    /// target moves only to keep the pointer in the middle of the view (within 0.3 of the
    /// view's size of its centre), and the view is held so that the pointer drawn stays at
    /// least `edge` of the view's size inside its edges (where the recording's edge allows),
    /// however far the spring lags behind: the pointer is in every frame. Where typing
    /// leads, the caret takes the pointer's place.
    struct Crop {
        double width = 0;   ///< recording pixels at zoom 1
        double height = 0;
        static constexpr double edge = 0.08;
        friend bool operator==(const Crop&, const Crop&) = default;
    };

    /// The simulation step, 1/240 s as a double.
    static constexpr double step = 1.0 / 240.0;

    /// `duration` is the movie's length in seconds. A non-finite or negative
    /// duration is taken as 0 (two states, no segments). `typing` (copied; none by default)
    /// opens segments as clicks do, `clicksOnly` or not, and leads the camera as above.
    CameraPath(const RecordingSession& session, const RenderSettings& settings, double duration,
               std::span<const Typing> typing = {}, std::optional<Crop> crop = std::nullopt);
    /// The path through `zooms` (sorted by start, not overlapping; copied) instead of the
    /// automatic segments; `settings.zoomLevel` and the activity settings play no part.
    /// `segments()` then lists the zooms' spans and focus points. `typing` opens nothing here;
    /// inside a zoom that follows the pointer it leads as above.
    CameraPath(const RecordingSession& session, const RenderSettings& settings, double duration,
               std::span<const Zoom> zooms, std::span<const Typing> typing = {},
               std::optional<Crop> crop = std::nullopt);

    double width() const { return width_; }
    double height() const { return height_; }
    const std::vector<Segment>& segments() const { return segments_; }
    /// The crop the camera follows the pointer in, if any.
    const std::optional<Crop>& crop() const { return crop_; }
    /// Recording pixels in view at zoom 1: the crop's, else the recording's size.
    double viewWidth() const { return viewWidth_; }
    double viewHeight() const { return viewHeight_; }

    /// The camera at a time, interpolated between the two nearest states and
    /// clamped so that the view (`viewWidth()` x `viewHeight()` / zoom) stays inside the
    /// recording. Constant time.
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
    /// Fills the click times and the states; `sorted` is the session's pointer samples by
    /// time, `caret` the typing's points by time.
    void simulate(const RecordingSession& session, std::span<const CursorSample> sorted,
                  const RenderSettings& settings, double duration, std::span<const Zoom> zooms,
                  std::span<const Typing::Point> caret);

    double width_;
    double height_;
    std::optional<Crop> crop_;
    double viewWidth_;
    double viewHeight_;
    std::vector<Segment> segments_;
    std::vector<CameraState> states_;
    std::vector<double> clickTimes_;
};

}  // namespace reelwright

#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "camera/CameraPath.h"
#include "compose/CursorArt.h"
#include "compose/Geometry.h"
#include "compose/Image.h"
#include "compose/OutputFrame.h"
#include "compose/YUVPlanes.h"
#include "model/RecordingSession.h"
#include "model/RenderSettings.h"

namespace reelwright {

/// Turns one captured screen frame into one finished output frame: a backdrop
/// (gradient preset or picture, optionally blurred) with a soft drop shadow,
/// the screen as a rounded card inset by the padding, panned and zoomed by the
/// camera path, the pointer redrawn from the cursor art (shrinking by up to
/// 18 % on a click), and a motion-blurred average of sub-frames when the
/// camera or pointer moves fast.
///
/// Output pixels: origin bottom-left, y up. Everything that stays the same
/// from frame to frame (geometry, camera path, backdrop with its shadow, mask)
/// is made once by the constructor; `frame` only builds a small recipe.
/// Immutable after construction: `frame` may be called from any number of
/// threads at once.
///
/// Canvas geometry ("rounded" = halves away from zero, "even" = lowest bit
/// cleared): W = even(min(outputWidth, max(recording width, 640))),
/// p = rounded(padding x W), inner = W - 2p wide and rounded(height x inner
/// width / width) high, H = even(2p + inner height), inner vertically centred.
/// For example 2880 x 1800 at 1920 with padding 0.05 gives a 1920 x 1272
/// canvas and inner (96, 96, 1728, 1080). A padding that is not a number
/// counts as 0 and one outside 0...0.5 is limited so that at least 2 x 1
/// pixels of screen remain; a canvas wider or higher than `maxCanvasSide` is
/// refused; a frame rate below 1 turns motion blur off.
///
/// An exact frame (`OutputFrame::exact`) is W x H as given, p = rounded(padding x
/// min(W, H)). The screen's card is the recording's shape fitted into W - 2p by
/// H - 2p and centred; with `follow` it is the whole W - 2p by H - 2p and shows
/// the largest part of the recording of its shape (`Layout::view`), which the
/// camera moves to keep the pointer in (`CameraPath::Crop`). For example 2880 x
/// 1800 in a following 1080 x 1920 frame at padding 0.05: p = 54, inner (54, 54,
/// 972, 1812), view 965.6 x 1800 recording pixels at zoom 1.
///
/// A backdrop picture is decoded once and reused by later composers while
/// its file keeps its size and modification time; an unreadable picture
/// falls back to the first gradient preset without a word.
class FrameComposer {
public:
    /// The largest canvas width and height, pixels: every canvas can be encoded. libx264
    /// refuses a side above 16384 and FFmpeg a frame of about 2^28 pixels or more; 8192 a
    /// side (8K) holds every monitor at full width and keeps one BGRA canvas within 256 MB.
    static constexpr std::int64_t maxCanvasSide = 8192;
    /// The longest recording, seconds (24 hours): its camera path alone is then about 830 MB.
    static constexpr double maxDuration = 24 * 60 * 60;

    /// The canvas, where the screen picture sits on it, and how much of the recording the
    /// picture shows at zoom 1 (recording pixels: all of it unless the frame follows).
    struct Layout {
        IntRect canvas;
        IntRect inner;
        Size view;
    };
    /// The canvas geometry above for `session` at `padding` in `frame` (a width class, or
    /// an exact frame). Throws std::invalid_argument when the recording's width or height
    /// is not positive, when the canvas would exceed `maxCanvasSide` on either side, or when
    /// the frame's width (or an exact frame's height) is below 2.
    static Layout layout(const RecordingSession& session, double padding, OutputFrame frame);

    /// Throws as `layout` does, and std::invalid_argument when `duration` exceeds
    /// `maxDuration` or `maxBlurSamples` is below 1; all before the camera path and the
    /// backdrop are made.
    /// `duration` is the recording's length in seconds; `typing` goes to the camera path
    /// (borrowed for the call). `earlier`: a composer whose backdrop and mask (already
    /// rendered) are taken when they are this one's too, i.e. the same background, blur and
    /// geometry, instead of being made again: an edit of the timing or the zooms rebuilds
    /// the composer without them (a background picture replaced since is read again).
    FrameComposer(const RecordingSession& session, const RenderSettings& settings, const CursorArt& cursor,
                  double duration, OutputFrame frame, int maxBlurSamples,
                  std::span<const CameraPath::Typing> typing = {}, const FrameComposer* earlier = nullptr);
    /// The same with the camera going through `zooms` (see `CameraPath`'s constructor with
    /// zooms) rather than the automatic segments: an edited output, whose session and zooms
    /// are on the output's time axis and whose `duration` is the output's.
    FrameComposer(const RecordingSession& session, const RenderSettings& settings, const CursorArt& cursor,
                  double duration, OutputFrame frame, int maxBlurSamples,
                  std::span<const CameraPath::Zoom> zooms, std::span<const CameraPath::Typing> typing = {},
                  const FrameComposer* earlier = nullptr);

    /// The output frame: origin (0, 0), even width and height.
    IntRect canvas() const { return canvas_; }

    /// The recording pixel (origin top-left, y down) that canvas point (`x`, `y`), in pixels
    /// from the canvas's top-left corner, shows at `time`; nothing off the screen picture.
    std::optional<Point> recordingPoint(double x, double y, double time) const;
    /// Where recording pixel (`x`, `y`) shows on the canvas at `time`, in pixels from its
    /// top-left corner; nothing when the camera has it out of view.
    std::optional<Point> canvasPoint(double x, double y, double time) const;
    /// Where the screen picture sits on the canvas.
    IntRect inner() const { return inner_; }
    /// The recording pixels the picture shows at zoom 1 (see `Layout::view`).
    Size viewSize() const { return {path_->viewWidth(), path_->viewHeight()}; }
    /// Whether the camera follows the pointer inside a crop of the screen.
    bool follows() const { return path_->crop().has_value(); }
    const CameraPath& path() const { return *path_; }
    std::shared_ptr<const CameraPath> sharedPath() const { return path_; }
    const RecordingSession& session() const { return session_; }
    const RenderSettings& settings() const { return settings_; }
    int maxBlurSamples() const { return maxBlurSamples_; }

    /// The composed frame for `source` (the captured frame shown at `time`, of
    /// any pixel size; it is stretched to the recording's size) at `time`
    /// seconds. Its extent is exactly `canvas()`.
    Image frame(const Image& source, double time) const;

    /// `frame(source, time)` rendered into the canvas-sized 4:2:0 planes of
    /// `target` (BT.709, limited range), as `renderYUV420` would. A BT.709
    /// limited-range 4:2:0 source (a capture) is composed plane by plane in
    /// integers, never passing through RGB: the same picture within a code
    /// value or two, several times faster, most of all with motion blur. That path runs on
    /// at most `threads` threads (0: every core), e.g. to leave cores to an encoder.
    void renderYUV420(const Image& source, double time, const YUVTarget& target, int threads = 0) const;
    /// Whether `renderYUV420` composes `source` plane by plane: a BT.709 limited-range
    /// 4:2:0 source of at least 4 x 4 with the recording's shape. At a time whose motion
    /// blur or zoom the plane path can't follow it still takes the float path.
    bool composesPlanar(const Image& source) const;

    /// The number of sub-frames `frame` averages at `time`: 1 when motion blur
    /// is off or nothing moves, then one more per 1.5 output pixels of motion
    /// within one frame interval, up to `maxBlurSamples()`.
    int blurSamples(double time) const;
    /// The sub-frame count for `pixels` of motion within one frame interval
    /// (what `blurSamples` applies to the camera's motion); 1 when not a number.
    int samplesForMotion(double pixels) const;

    /// One camera layer: the screen under `state` with the pointer (`art`, by
    /// default the cursor art given) on top, cropped to `inner()`; `pulse`
    /// (0...1) shrinks the pointer around its hot spot.
    Image layer(const Image& source, const CameraState& state, double pulse) const;
    Image layer(const Image& source, const CameraState& state, double pulse, const CursorArt& art) const;

    /// The pointer's picture at `time`: the desktop's own picture in use then
    /// (the session's `pointerPictures`), else the cursor art given.
    const CursorArt& pointerArt(double time) const;

    /// The motion between two camera states in output pixels.
    double motionInPixels(const CameraState& a, const CameraState& b) const;

    /// The static backdrop with its shadow, already rendered to pixels.
    const Image& background() const { return background_; }
    /// White rounded rectangle covering `inner()`.
    const Image& mask() const { return mask_; }

private:
    /// Checks what the constructors promise to check, before the camera path is made.
    static Layout exactLayout(const RecordingSession& session, double padding, OutputFrame frame);
    /// Returns the camera's crop, if the frame follows.
    std::optional<CameraPath::Crop> checkSizes(double duration, const OutputFrame& frame, int maxBlurSamples);
    /// Makes the backdrop, the mask (or takes `earlier`'s, when they match) and the pointer
    /// shapes, after the camera path.
    void makeLayers(const FrameComposer* earlier);

    /// Recording pixels (y up) to canvas pixels: X = (x - x0) k + inner.x, Y = (y - y0) k + inner.y.
    struct View {
        double x0, y0, k;
    };
    View view(const CameraState& state) const;
    /// The pointer drawn with `art` under `state` on the canvas (not cropped); empty
    /// without a picture or without pointer positions.
    Image pointer(const CameraState& state, const View& view, double pulse, const CursorArt& art) const;
    /// The camera states of the sub-frames `frame` averages at `time`.
    std::vector<CameraState> subFrameStates(double time) const;

    struct Planar;
    const Planar& planar() const;

    std::shared_ptr<const CameraPath> path_;
    IntRect canvas_;
    RecordingSession session_;
    RenderSettings settings_;
    CursorArt cursor_;
    struct PointerShape {
        double time;
        CursorArt art;
    };
    std::vector<PointerShape> pointerShapes_;  // by time
    int maxBlurSamples_;
    IntRect inner_;
    Image background_;
    /// The background picture's file as it was read (modified, size); nothing for a gradient.
    std::pair<std::filesystem::file_time_type, std::uintmax_t> backdropStamp_{};
    Image mask_;
    std::shared_ptr<Planar> planar_;  // made on first use; shared by copies
};

}  // namespace reelwright

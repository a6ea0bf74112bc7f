#include "compose/FrameComposer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "compose/ImageRender.h"
#include "compose/PlanarComposite.h"

namespace reelwright {

namespace {

std::int64_t rounded(double v) { return std::llround(v); }  // halves away from zero
std::int64_t even(std::int64_t v) { return v & ~std::int64_t(1); }

Color opaque(const RGB& c) { return {c.r, c.g, c.b, 1}; }

std::invalid_argument tooLarge(const RecordingSession& session) {
    return std::invalid_argument("The recording's size " + std::to_string(session.width) + " x " +
                                 std::to_string(session.height) +
                                 " makes a picture larger than a video can be (at most " +
                                 std::to_string(FrameComposer::maxCanvasSide) + " x " +
                                 std::to_string(FrameComposer::maxCanvasSide) + " pixels).");
}

/// The backdrop picture, decoded once while the file stays the same: the
/// preview makes a new composer after every settings change, and decoding a
/// large photo would otherwise dominate each rebuild. Keeps the last one only.
std::optional<Image> loadPicture(const std::filesystem::path& file) {
    struct Entry {
        std::filesystem::path file;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        Image image;
    };
    static std::mutex mutex;
    static std::optional<Entry> last;
    std::error_code e1, e2;
    const std::uintmax_t size = std::filesystem::file_size(file, e1);
    const auto modified = std::filesystem::last_write_time(file, e2);
    if (e1 || e2) return Image::fromFile(file);
    {
        std::lock_guard lock(mutex);
        if (last && last->file == file && last->size == size && last->modified == modified) return last->image;
    }
    std::optional<Image> image = Image::fromFile(file);
    if (image) {
        std::lock_guard lock(mutex);
        last = Entry{file, size, modified, *image};
    }
    return image;
}

Image backdropImage(const RenderSettings& settings, const IntRect& canvas) {
    const double W = double(canvas.width), H = double(canvas.height);
    const Rect bounds = canvas.toRect();
    std::int64_t preset = 0;
    if (settings.background.isImage()) {
        if (std::optional<Image> picture = loadPicture(settings.background.imageFile())) {
            const Rect e = picture->extent();
            if (!e.isEmpty()) {
                // Fill the canvas and centre; the overflow is cut off.
                const double s = std::max(W / e.width, H / e.height);
                Image placed = picture->translated(-e.x, -e.y)
                                   .scaled(s)
                                   .translated((W - e.width * s) * 0.5, (H - e.height * s) * 0.5);
                if (settings.backgroundBlur > 0)
                    placed = placed.clampedToExtent().blurred(W * settings.backgroundBlur * 0.03);
                return placed.cropped(bounds);
            }
        }
        // An unreadable or empty picture falls back to the first preset without a word.
    } else {
        preset = settings.background.gradientIndex();
    }
    const GradientPreset& g = GradientPreset::at(preset);
    return Image::linearGradient({0, H}, opaque(g.from), {W, 0}, opaque(g.to)).cropped(bounds);
}

/// The pixels of `extent` on a canvas `height` pixels high, as plane rows from the
/// top, widened to even edges (chroma samples cover 2 x 2 pixels) and kept within `within`.
PlaneBox evenBox(const Rect& extent, int height, const PlaneBox& within) {
    const Rect& e = extent;
    if (e.isEmpty() || !std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.maxX()) || !std::isfinite(e.maxY()))
        return {};
    const auto at = [](double v, int lo, int hi) { return int(std::clamp(v, double(lo), double(hi))); };
    return {at(std::floor(e.x), within.x0, within.x1) & ~1, at(std::floor(height - e.maxY()), within.y0, within.y1) & ~1,
            (at(std::ceil(e.maxX()), within.x0, within.x1) + 1) & ~1,
            (at(std::ceil(height - e.y), within.y0, within.y1) + 1) & ~1};
}

}  // namespace

FrameComposer::Layout FrameComposer::layout(const RecordingSession& session, double padding, OutputFrame frame) {
    if (session.width <= 0 || session.height <= 0)
        throw std::invalid_argument("The recording has no picture: its size is " + std::to_string(session.width) +
                                    " x " + std::to_string(session.height) + " pixels.");
    const std::int64_t outputWidth = frame.width;
    if (outputWidth < 2)
        throw std::invalid_argument("The output width must be at least 2 pixels, not " + std::to_string(outputWidth) +
                                    ".");
    // A padding outside 0...0.5 would push the screen off the canvas: keep at least 2 pixels of screen.
    if (!std::isfinite(padding)) padding = 0;
    const Size whole{double(session.width), double(session.height)};
    if (frame.isExact()) return exactLayout(session, padding, frame);
    const std::int64_t W = even(std::min(outputWidth, std::max<std::int64_t>(session.width, 640)));
    const std::int64_t p = std::clamp<std::int64_t>(rounded(std::clamp(padding, 0.0, 0.5) * double(W)), 0, W / 2 - 1);
    const std::int64_t iw = W - 2 * p;
    // Still a double: the height of a far too tall recording need not fit an integer.
    const double innerHeight = std::max(1.0, std::round(double(session.height) * double(iw) / double(session.width)));
    // The height is made even downwards, so one pixel more still fits.
    if (W > maxCanvasSide || double(2 * p) + innerHeight > double(maxCanvasSide + 1)) throw tooLarge(session);
    const auto ih = std::int64_t(innerHeight);
    const std::int64_t H = std::max<std::int64_t>(2, even(2 * p + ih));
    return {{0, 0, W, H}, {p, rounded(double(H - ih) * 0.5), iw, ih}, whole};
}

FrameComposer::Layout FrameComposer::exactLayout(const RecordingSession& session, double padding, OutputFrame frame) {
    const std::int64_t W = frame.width, H = frame.height;
    if (H < 2)
        throw std::invalid_argument("The output height must be at least 2 pixels, not " + std::to_string(H) + ".");
    if (W > maxCanvasSide || H > maxCanvasSide) throw tooLarge(session);
    const std::int64_t shorter = std::min(W, H);
    const std::int64_t p =
        std::clamp<std::int64_t>(rounded(std::clamp(padding, 0.0, 0.5) * double(shorter)), 0, shorter / 2 - 1);
    const std::int64_t aw = W - 2 * p, ah = H - 2 * p;
    const double Wr = double(session.width), Hr = double(session.height);
    if (frame.follow) {
        // The card fills the frame and shows the largest part of the screen of its shape.
        const double cardRatio = double(aw) / double(ah);
        const double vh = std::min(Hr, Wr / cardRatio);
        return {{0, 0, W, H}, {p, p, aw, ah}, {vh * cardRatio, vh}};
    }
    // The whole screen, as large as the frame allows, centred.
    std::int64_t iw = aw, ih = ah;
    if (Wr * double(ah) >= Hr * double(aw))
        ih = std::clamp<std::int64_t>(rounded(Hr * double(aw) / Wr), 1, ah);
    else
        iw = std::clamp<std::int64_t>(rounded(Wr * double(ah) / Hr), 1, aw);
    return {{0, 0, W, H}, {rounded(double(W - iw) * 0.5), rounded(double(H - ih) * 0.5), iw, ih}, {Wr, Hr}};
}

FrameComposer::FrameComposer(const RecordingSession& session, const RenderSettings& settings, const CursorArt& cursor,
                             double duration, OutputFrame frame, int maxBlurSamples,
                             std::span<const CameraPath::Typing> typing, const FrameComposer* earlier)
    : session_(session), settings_(settings), cursor_(cursor), maxBlurSamples_(maxBlurSamples) {
    const std::optional<CameraPath::Crop> crop = checkSizes(duration, frame, maxBlurSamples);
    path_ = std::make_shared<const CameraPath>(session, settings, duration, typing, crop);
    makeLayers(earlier);
}

FrameComposer::FrameComposer(const RecordingSession& session, const RenderSettings& settings, const CursorArt& cursor,
                             double duration, OutputFrame frame, int maxBlurSamples,
                             std::span<const CameraPath::Zoom> zooms, std::span<const CameraPath::Typing> typing,
                             const FrameComposer* earlier)
    : session_(session), settings_(settings), cursor_(cursor), maxBlurSamples_(maxBlurSamples) {
    const std::optional<CameraPath::Crop> crop = checkSizes(duration, frame, maxBlurSamples);
    path_ = std::make_shared<const CameraPath>(session, settings, duration, zooms, typing, crop);
    makeLayers(earlier);
}

std::optional<CameraPath::Crop> FrameComposer::checkSizes(double duration, const OutputFrame& frame,
                                                          int maxBlurSamples) {
    // Every size is checked before the camera path and the backdrop take memory in proportion to it.
    const Layout placed = layout(session_, settings_.padding, frame);
    canvas_ = placed.canvas;
    inner_ = placed.inner;
    if (maxBlurSamples < 1)
        throw std::invalid_argument("The number of motion-blur samples must be at least 1, not " +
                                    std::to_string(maxBlurSamples) + ".");
    // The camera path holds a state for every 1/240 s of a length the movie's header claims.
    if (duration > maxDuration) {
        char hours[64];
        std::snprintf(hours, sizeof hours, "%.4g", duration / 3600);
        throw std::invalid_argument(std::string("The movie lasts ") + hours +
                                    " hours, longer than a recording can be (at most " +
                                    std::to_string(std::int64_t(maxDuration / 3600)) + " hours).");
    }
    if (!frame.follow) return std::nullopt;
    return CameraPath::Crop{placed.view.width, placed.view.height};
}

void FrameComposer::makeLayers(const FrameComposer* earlier) {
    // A picture replaced under the same name is read again.
    if (settings_.background.isImage()) {
        std::error_code error;
        const std::filesystem::path& file = settings_.background.imageFile();
        backdropStamp_ = {std::filesystem::last_write_time(file, error), std::filesystem::file_size(file, error)};
    }
    if (earlier && earlier->canvas_ == canvas_ && earlier->inner_ == inner_ &&
        earlier->settings_.background == settings_.background &&
        earlier->settings_.backgroundBlur == settings_.backgroundBlur && earlier->backdropStamp_ == backdropStamp_) {
        // The same pixels: rendering the blurred shadow and its planes again costs a rebuild
        // tens of milliseconds.
        background_ = earlier->background_;
        mask_ = earlier->mask_;
        planar_ = earlier->planar_;
    } else {
        // Static layers: backdrop with the shadow baked in, rendered once; the mask.
        const Rect inner = inner_.toRect();
        const double radius = inner.width * 0.012;
        const Image shadow = Image::roundedRectangle(inner.offset(0, -0.012 * inner.height), radius, {0, 0, 0, 0.45})
                                 .blurred(inner.width * 0.015);
        const Image composed = shadow.over(backdropImage(settings_, canvas_)).cropped(canvas_.toRect());
        background_ = renderToBitmap(composed, canvas_);
        mask_ = Image::roundedRectangle(inner, radius, {1, 1, 1, 1});
        planar_ = std::make_shared<Planar>();
    }

    // The desktop's own pointer pictures, where it sent them, each shown from its time on.
    const double ppp = session_.pixelsPerPoint > 0 && std::isfinite(session_.pixelsPerPoint) ? session_.pixelsPerPoint : 1;
    for (const PointerPicture& p : session_.pointerPictures) {
        if (!p.bgra || p.width < 1 || p.height < 1 || p.bgra->size() < std::size_t(p.width) * std::size_t(p.height) * 4)
            continue;
        CursorArt art;
        art.image = Image::fromBGRA(p.bgra->data(), p.width, p.height, std::ptrdiff_t(p.width) * 4, p.bgra);
        art.pointSize = {p.width / ppp, p.height / ppp};
        art.hotSpot = {p.hotX / ppp, p.hotY / ppp};
        pointerShapes_.push_back({p.t, std::move(art)});
    }
}

const CursorArt& FrameComposer::pointerArt(double time) const {
    const auto after = std::upper_bound(pointerShapes_.begin(), pointerShapes_.end(), time,
                                        [](double t, const PointerShape& s) { return t < s.time; });
    return after == pointerShapes_.begin() ? cursor_ : std::prev(after)->art;
}

std::optional<Point> FrameComposer::recordingPoint(double x, double y, double time) const {
    const double X = x, Y = double(canvas_.height) - y;  // image space, y up
    if (!(X >= double(inner_.x) && X <= double(inner_.maxX()) && Y >= double(inner_.y) && Y <= double(inner_.maxY())))
        return std::nullopt;
    const View v = view(path_->state(time));
    return Point{(X - double(inner_.x)) / v.k + v.x0, double(session_.height) - ((Y - double(inner_.y)) / v.k + v.y0)};
}

std::optional<Point> FrameComposer::canvasPoint(double x, double y, double time) const {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    const View v = view(path_->state(time));
    const double X = double(inner_.x) + (x - v.x0) * v.k;
    const double Y = double(inner_.y) + (double(session_.height) - y - v.y0) * v.k;
    if (!(X >= double(inner_.x) && X <= double(inner_.maxX()) && Y >= double(inner_.y) && Y <= double(inner_.maxY())))
        return std::nullopt;
    return Point{X, double(canvas_.height) - Y};
}

FrameComposer::View FrameComposer::view(const CameraState& state) const {
    const double Hr = double(session_.height), z = state.zoom;
    const double vw = path_->viewWidth() / z, vh = path_->viewHeight() / z;
    return {state.centerX - vw / 2, Hr - (state.centerY + vh / 2), double(inner_.width) / vw};
}

Image FrameComposer::pointer(const CameraState& state, const View& v, double pulse, const CursorArt& art) const {
    // A recording without pointer positions (a desktop that reports none) shows no pointer:
    // one parked at the centre would be a pointer the user never saw there.
    if (session_.cursor.empty()) return {};
    const Rect ce = art.image.extent();
    if (ce.isEmpty() || !(art.pointSize.width > 0) || !(art.pointSize.height > 0)) return {};
    const double Hr = double(session_.height);
    const double ch = (1 - 0.18 * pulse) * settings_.cursorScale * art.pointSize.height * session_.pixelsPerPoint * v.k;
    const double c = ch / ce.height;
    const double cw = ce.width * c;
    const double hx = (art.hotSpot.x / art.pointSize.width) * cw;
    const double hb = (1 - art.hotSpot.y / art.pointSize.height) * ch;
    const double px = double(inner_.x) + (state.cursorX - v.x0) * v.k - hx;
    const double py = double(inner_.y) + (Hr - state.cursorY - v.y0) * v.k - hb;
    return art.image.translated(-ce.x, -ce.y).scaled(c).translated(px, py);
}

Image FrameComposer::layer(const Image& source, const CameraState& state, double pulse) const {
    return layer(source, state, pulse, cursor_);
}

Image FrameComposer::layer(const Image& source, const CameraState& state, double pulse, const CursorArt& art) const {
    const Rect se = source.extent();
    if (se.isEmpty() || se.isInfinite()) return {};
    const View v = view(state);
    const double q = double(session_.width) / se.width;
    const Image screen = source.translated(-se.x, -se.y)
                             .scaled(q)
                             .translated(-v.x0, -v.y0)
                             .scaled(v.k)
                             .translated(double(inner_.x), double(inner_.y));
    const Image arrow = pointer(state, v, pulse, art);
    return (arrow.isEmpty() ? screen : arrow.over(screen)).cropped(inner_.toRect());
}

double FrameComposer::motionInPixels(const CameraState& a, const CameraState& b) const {
    const double Wr = path_->viewWidth(), iw = double(inner_.width);
    const double s = std::max(iw / (Wr / a.zoom), iw / (Wr / b.zoom));
    const double pan = std::hypot(a.centerX - b.centerX, a.centerY - b.centerY) * s;
    const double zoom = std::fabs(std::log(a.zoom) - std::log(b.zoom)) * iw;
    const double pointer = std::hypot(a.cursorX - b.cursorX, a.cursorY - b.cursorY) * s;
    return std::max(pan + zoom, pointer);
}

int FrameComposer::blurSamples(double time) const {
    if (!settings_.motionBlur || settings_.fps <= 0) return 1;
    const double d = 1.0 / double(settings_.fps);
    return samplesForMotion(motionInPixels(path_->state(time - d / 2), path_->state(time + d / 2)));
}

int FrameComposer::samplesForMotion(double pixels) const {
    const double m = pixels / 1.5;
    if (!(m >= 0)) return 1;  // not a number: treat as still
    if (m >= double(maxBlurSamples_)) return maxBlurSamples_;
    return std::clamp(int(m) + 1, 1, maxBlurSamples_);
}

std::vector<CameraState> FrameComposer::subFrameStates(double time) const {
    const int samples = blurSamples(time);
    if (samples == 1) return {path_->state(time)};
    std::vector<CameraState> states;
    const double d = 1.0 / double(settings_.fps);
    for (int i = 0; i < samples; ++i) states.push_back(path_->state((time - d / 2) + (i + 0.5) * d / samples));
    return states;
}

Image FrameComposer::frame(const Image& source, double time) const {
    const double pulse = path_->clickPulse(time);
    const std::vector<CameraState> states = subFrameStates(time);
    const CursorArt& art = pointerArt(time);
    Image layerImage;
    if (states.size() == 1) {
        layerImage = layer(source, states[0], pulse, art);
    } else {
        const double weight = 1.0 / double(states.size());
        for (std::size_t i = 0; i < states.size(); ++i) {
            const Image sub = layer(source, states[i], pulse, art).alphaScaled(weight);
            layerImage = i == 0 ? sub : sub.plus(layerImage);
        }
    }
    return Image::blend(layerImage, background_, mask_).cropped(canvas_.toRect());
}

struct FrameComposer::Planar {
    std::once_flag made;
    PlanarComposite::Backdrop backdrop;
};

const FrameComposer::Planar& FrameComposer::planar() const {
    std::call_once(planar_->made, [&] {
        // The layers are composed over the inner rectangle widened to even edges
        // (chroma samples cover 2 x 2 pixels); the mask decides what shows.
        const std::int64_t H = canvas_.height;
        const PlaneBox box{int(inner_.x & ~std::int64_t(1)), int((H - inner_.maxY()) & ~std::int64_t(1)),
                           int(std::min(canvas_.width, (inner_.maxX() + 1) & ~std::int64_t(1))),
                           int(std::min(H, (H - inner_.y + 1) & ~std::int64_t(1)))};
        planar_->backdrop =
            PlanarComposite::makeBackdrop(background_, mask_, int(canvas_.width), int(canvas_.height), box);
    });
    return *planar_;
}

bool FrameComposer::composesPlanar(const Image& source) const {
    const std::optional<YUVPlanes> planes = source.yuvPlanes();
    // The planar path reads BT.709 limited-range planes whose shape is the recording's
    // (it repeats edge texels where the float path would let the backdrop through).
    return planes && planes->matrix == YUVMatrix::bt709 && planes->range == YUVRange::limited && planes->width >= 4 &&
           planes->height >= 4 &&
           std::fabs(double(planes->height) * double(session_.width) / double(planes->width) - double(session_.height)) < 1;
}

void FrameComposer::renderYUV420(const Image& source, double time, const YUVTarget& target, int threads) const {
    const std::optional<YUVPlanes> planes = source.yuvPlanes();
    const std::vector<CameraState> states = subFrameStates(time);
    if (composesPlanar(source) && states.size() <= 16) {
        const double pulse = path_->clickPulse(time);
        const CursorArt& art = pointerArt(time);
        const double H = double(canvas_.height), sh = double(planes->height);
        const double q = double(session_.width) / double(planes->width);
        const PlanarComposite::Backdrop& backdrop = planar().backdrop;
        std::vector<PlanarComposite::Overlay> overlays;
        overlays.reserve(states.size());
        std::vector<PlanarComposite::Layer> layers;
        // Mip levels, made when a sub-frame first shrinks the source below half size: bilinear
        // sampling would skip texels there (the float path samples its own levels then).
        // Kept per thread, so a stream of frames reuses their memory.
        constexpr int mostLevels = 4;
        thread_local std::vector<std::uint8_t> levelStorage[mostLevels];
        YUVPlanes levels[mostLevels + 1] = {*planes};
        int made = 0;
        bool fits = true;
        for (const CameraState& state : states) {
            const View v = view(state);
            const double texels = 1 / (v.k * q);  // source texels per output pixel
            double step = texels;                  // the same at the level read
            if (!std::isfinite(step)) {
                fits = false;
                break;
            }
            int level = 0;
            while (step > 2 && level < mostLevels && levels[level].width >= 8 && levels[level].height >= 8) {
                if (level == made) {
                    levels[level + 1] = PlanarComposite::halve(levels[level], levelStorage[level], threads);
                    ++made;
                }
                ++level;
                step /= 2;
            }
            if (step > 2) {
                fits = false;
                break;
            }
            // Texel centres of a level: its size over the source's (a half, or a little more for odd sizes).
            const double rx = double(levels[level].width) / double(planes->width);
            const double ry = double(levels[level].height) / double(planes->height);
            const double x0 = ((0.5 - double(inner_.x)) / v.k + v.x0) / q - 0.5;
            const double y0 = sh - ((H - 0.5 - double(inner_.y)) / v.k + v.y0) / q - 0.5;
            PlanarComposite::Layer layer;
            layer.x = {(x0 + 0.5) * rx - 0.5, texels * rx};
            layer.y = {(y0 + 0.5) * ry - 0.5, texels * ry};
            if (level > 0) layer.source = &levels[level];
            const Image arrow = pointer(state, v, pulse, art);
            if (const PlaneBox box = evenBox(arrow.extent(), int(canvas_.height), backdrop.box); !box.isEmpty()) {
                std::vector<std::uint8_t> bgra(std::size_t(box.width()) * std::size_t(box.height()) * 4);
                renderBGRA(arrow.cropped(inner_.toRect()), {box.x0, canvas_.height - box.y1, box.width(), box.height()},
                           bgra.data(), std::ptrdiff_t(box.width()) * 4, {0, 1});  // too small to share out
                overlays.push_back(PlanarComposite::overlayFromBGRA(bgra.data(), std::ptrdiff_t(box.width()) * 4, box));
                layer.overlay = &overlays.back();
            }
            layers.push_back(layer);
        }
        if (fits) {
            PlanarComposite::compose(*planes, layers, backdrop, target, threads);
            return;
        }
    }
    reelwright::renderYUV420(frame(source, time), canvas_, target.data[0], target.stride[0], target.data[1],
                             target.stride[1], target.data[2], target.stride[2]);
}

}  // namespace reelwright

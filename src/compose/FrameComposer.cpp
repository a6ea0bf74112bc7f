#include "compose/FrameComposer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "compose/ImageRender.h"

namespace reelwright {

namespace {

std::int64_t rounded(double v) { return std::llround(v); }  // halves away from zero
std::int64_t even(std::int64_t v) { return v & ~std::int64_t(1); }

Color opaque(const RGB& c) { return {c.r, c.g, c.b, 1}; }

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

}  // namespace

FrameComposer::FrameComposer(const RecordingSession& session, const RenderSettings& settings, const CursorArt& cursor,
                             double duration, std::int64_t outputWidth, int maxBlurSamples)
    : session_(session), settings_(settings), cursor_(cursor), maxBlurSamples_(maxBlurSamples) {
    if (session.width <= 0 || session.height <= 0)
        throw std::invalid_argument("The recording has no picture: its size is " + std::to_string(session.width) +
                                    " x " + std::to_string(session.height) + " pixels.");
    if (outputWidth < 2)
        throw std::invalid_argument("The output width must be at least 2 pixels, not " + std::to_string(outputWidth) +
                                    ".");
    if (maxBlurSamples < 1)
        throw std::invalid_argument("The number of motion-blur samples must be at least 1, not " +
                                    std::to_string(maxBlurSamples) + ".");
    path_ = std::make_shared<const CameraPath>(session, settings, duration);

    const std::int64_t W = even(std::min(outputWidth, std::max<std::int64_t>(session.width, 640)));
    // A padding outside 0...0.5 would push the screen off the canvas: keep at least 2 pixels of screen.
    const double padding = std::isfinite(settings.padding) ? settings.padding : 0.0;
    const std::int64_t p = std::clamp<std::int64_t>(rounded(std::clamp(padding, 0.0, 0.5) * double(W)), 0, W / 2 - 1);
    const std::int64_t iw = W - 2 * p;
    const std::int64_t ih =
        std::max<std::int64_t>(1, rounded(double(session.height) * double(iw) / double(session.width)));
    const std::int64_t H = std::max<std::int64_t>(2, even(2 * p + ih));
    canvas_ = {0, 0, W, H};
    inner_ = {p, rounded(double(H - ih) * 0.5), iw, ih};

    // Static layers: backdrop with the shadow baked in, rendered once; the mask.
    const Rect inner = inner_.toRect();
    const double radius = inner.width * 0.012;
    const Image shadow = Image::roundedRectangle(inner.offset(0, -0.012 * inner.height), radius, {0, 0, 0, 0.45})
                             .blurred(inner.width * 0.015);
    const Image composed = shadow.over(backdropImage(settings_, canvas_)).cropped(canvas_.toRect());
    background_ = renderToBitmap(composed, canvas_);
    mask_ = Image::roundedRectangle(inner, radius, {1, 1, 1, 1});
}

Image FrameComposer::layer(const Image& source, const CameraState& state, double pulse) const {
    const double Wr = double(session_.width), Hr = double(session_.height), z = state.zoom;
    const double vw = Wr / z, vh = Hr / z;
    const double x0 = state.centerX - vw / 2;
    const double y0 = Hr - (state.centerY + vh / 2);
    const double k = double(inner_.width) / vw;
    const Rect se = source.extent();
    if (se.isEmpty() || se.isInfinite()) return {};
    const double q = Wr / se.width;
    const Image screen = source.translated(-se.x, -se.y)
                             .scaled(q)
                             .translated(-x0, -y0)
                             .scaled(k)
                             .translated(double(inner_.x), double(inner_.y));

    Image picture = screen;
    const Rect ce = cursor_.image.extent();
    if (!ce.isEmpty() && cursor_.pointSize.width > 0 && cursor_.pointSize.height > 0) {
        const double ch = (1 - 0.18 * pulse) * settings_.cursorScale * cursor_.pointSize.height *
                          session_.pixelsPerPoint * k;
        const double c = ch / ce.height;
        const double cw = ce.width * c;
        const double hx = (cursor_.hotSpot.x / cursor_.pointSize.width) * cw;
        const double hb = (1 - cursor_.hotSpot.y / cursor_.pointSize.height) * ch;
        const double px = double(inner_.x) + (state.cursorX - x0) * k - hx;
        const double py = double(inner_.y) + (Hr - state.cursorY - y0) * k - hb;
        const Image pointer = cursor_.image.translated(-ce.x, -ce.y).scaled(c).translated(px, py);
        picture = pointer.over(screen);
    }
    return picture.cropped(inner_.toRect());
}

double FrameComposer::motionInPixels(const CameraState& a, const CameraState& b) const {
    const double Wr = double(session_.width), iw = double(inner_.width);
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

Image FrameComposer::frame(const Image& source, double time) const {
    const double pulse = path_->clickPulse(time);
    const int samples = blurSamples(time);
    Image layerImage;
    if (samples == 1) {
        layerImage = layer(source, path_->state(time), pulse);
    } else {
        const double d = 1.0 / double(settings_.fps);
        for (int i = 0; i < samples; ++i) {
            const double t = (time - d / 2) + (i + 0.5) * d / samples;
            const Image sub = layer(source, path_->state(t), pulse).alphaScaled(1.0 / samples);
            layerImage = i == 0 ? sub : sub.plus(layerImage);
        }
    }
    return Image::blend(layerImage, background_, mask_).cropped(canvas_.toRect());
}

}  // namespace reelwright

/*
 * Builds a filmstrip by decoding a movie's keyframes, shrinking them and stacking the results with
 * a minimum spacing in time. `make` takes one of two paths: with several keyframe times known it
 * picks some through `chosenTimes` and seeks to each, otherwise it reads the movie from start to
 * end and applies the spacing to the pictures as they come. On both paths `Shrinker` adds a
 * picture's pixels and its time together, which keeps the strip's two arrays in step.
 */
#include "filmstrip/FilmstripMaker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "media/AVHandles.h"
#include "media/MediaError.h"
#include "media/MovieReader.h"

namespace reelwright::FilmstripMaker {

namespace {

// The larger of the minimum spacing and an even spread of the maximum count. With the defaults, an
// hour gives 3600 / 600 = 6 s, while five minutes give 0.5 s and so the minimum of 1 s. An unknown
// duration leaves the minimum.
double spacingOf(double duration, const Options& options) {
    const double spread = options.maximumCount > 0 && std::isfinite(duration) && duration > 0
                              ? duration / double(options.maximumCount)
                              : 0;
    return std::max(options.minimumSpacing, spread);
}

/// Scales decoded pictures down into a strip's rows.
class Shrinker {
public:
    Shrinker(int width, int height) : width_(width), height_(height) {}

    void append(const VideoFrame& frame, Filmstrip& strip) {
        const AVFrame* f = frame.frame.get();
        const auto format = frame.layout == VideoFrame::Layout::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P;
        // The call takes over the old context: it returns it when the parameters still match, else
        // frees it and makes another. Hence `release`, as a handle still owning the old one would
        // free it twice.
        scaler_.reset(sws_getCachedContext(scaler_.release(), frame.width, frame.height, format, width_, height_,
                                           AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr));
        if (!scaler_) throw MediaError("Cannot scale the movie's pictures down for the filmstrip");
        if (format == AV_PIX_FMT_YUV420P) {
            // YUV needs the frame's own matrix and range or the colours shift. The output is full
            // range, with brightness 0 and contrast and saturation at 1.0, which is 1 << 16 in
            // fixed point.
            const int* matrix = sws_getCoefficients(frame.bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
            sws_setColorspaceDetails(scaler_.get(), matrix, frame.fullRange ? 1 : 0, matrix, 1, 0, 1 << 16, 1 << 16);
        }
        const std::size_t bytes = std::size_t(width_) * std::size_t(height_) * 4;
        const std::size_t at = strip.pixels.size();
        strip.pixels.resize(at + bytes);
        // Taken after the resize, which may move the buffer.
        std::uint8_t* target[4] = {strip.pixels.data() + at, nullptr, nullptr, nullptr};
        const int targetStride[4] = {width_ * 4, 0, 0, 0};
        sws_scale(scaler_.get(), f->data, f->linesize, 0, frame.height, target, targetStride);
        // Opaque whatever the converter wrote in the fourth byte.
        for (std::size_t i = at + 3; i < at + bytes; i += 4) strip.pixels[i] = 255;
        strip.times.push_back(frame.time);
    }

private:
    int width_;
    int height_;
    // Kept between pictures so that frames of one size and format share a context; null until the
    // first `append`.
    av::SwsPtr scaler_;
};

}  // namespace

// Each step stands alone and its result is ignored: a refused one leaves that setting as it was
// and the strip is still made. The zero ids mean the calling thread.
void yieldToEverything() {
    sched_param none{};
    sched_setscheduler(0, SCHED_IDLE, &none);  // Linux: the calling thread alone
    setpriority(PRIO_PROCESS, 0, 19);          // where SCHED_IDLE is refused
    constexpr int ioprioClassIdle = 3, ioprioClassShift = 13, ioprioWhoProcess = 1;
    syscall(SYS_ioprio_set, ioprioWhoProcess, 0, ioprioClassIdle << ioprioClassShift);
}

std::vector<double> chosenTimes(const std::vector<double>& keyframes, double duration, const Options& options) {
    const double spacing = spacingOf(duration, options);
    std::vector<double> chosen;
    for (double t : keyframes) {
        // An infinite or NaN time, once taken, would make the spacing test fail for all times
        // after it.
        if (!std::isfinite(t)) continue;
        // Spacing counts from the last time taken, not from a fixed grid: at 6 s, keyframes 0, 4,
        // 8, 12, 14 give 0, 8, 14.
        if (chosen.empty() || t >= chosen.back() + spacing) chosen.push_back(t);
    }
    return chosen;
}

std::optional<Filmstrip> make(const std::filesystem::path& movie, const Options& options,
                              const std::atomic<bool>& cancel) {
    // Slices, not whole pictures, in parallel: a picture right after each seek, no pipeline.
    MovieReader reader(movie, MovieReader::Threads::slices);
    reader.decodeKeyframesOnly();
    Filmstrip strip;
    strip.thumbHeight = std::max(2, options.thumbHeight);
    const double aspect = reader.height() > 0 ? double(reader.width()) / reader.height() : 16.0 / 10;
    // Rounded to an even width: 52 rows at 16:9 give 92.4, halved and rounded to 46, so 92 pixels.
    strip.thumbWidth = std::max(2, int(std::lround(strip.thumbHeight * aspect / 2)) * 2);
    Shrinker shrinker(strip.thumbWidth, strip.thumbHeight);
    const double spacing = spacingOf(reader.duration(), options);

    std::vector<double> keyframes = reader.keyframeTimes();
    if (keyframes.size() > 1) {
        // The index holds decoding times, seeking goes by presentation times: the first
        // keyframe tells the delay between the two (the encoder's reordering, constant).
        const std::optional<VideoFrame> first = reader.next();
        // An empty strip, not nothing, since nothing means cancelled.
        if (!first) return strip;
        const double delay = first->time - keyframes.front();
        // If the index says 0 and the first picture shows 0.08, every time moves 0.08 later.
        for (double& t : keyframes) t += delay;
        shrinker.append(*first, strip);
        for (double t : chosenTimes(keyframes, reader.duration(), options)) {
            if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
            // Skips the first keyframe, already appended above, and keeps the strip's times
            // increasing.
            if (t <= strip.times.back()) continue;
            // A little past the keyframe's time, so that rounding to the file's ticks never
            // lands on the keyframe before.
            if (!reader.seek(t + 1e-4)) break;
            const std::optional<VideoFrame> frame = reader.next();
            // A seek may land on a picture the strip already has; its time tells, and it is
            // dropped.
            if (frame && frame->time > strip.times.back()) shrinker.append(*frame, strip);
        }
        return strip;
    }
    while (const std::optional<VideoFrame> frame = reader.next()) {
        if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
        // The same spacing rule as `chosenTimes`, applied after decoding because no times are
        // known beforehand.
        if (strip.empty() || frame->time >= strip.times.back() + spacing) shrinker.append(*frame, strip);
    }
    return strip;
}

}  // namespace reelwright::FilmstripMaker

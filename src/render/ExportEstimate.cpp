/*
 * Estimates an export's file size and running time by arithmetic on its format, pixel sizes and
 * length. Video and sound bytes are worked out separately and added, then movies gain a small
 * container share. Time comes from the pixel rate relative to a reference rate, divided by the
 * codec's measured speed.
 */
#include "render/ExportEstimate.h"

#include <cmath>

#include "media/ExportFormats.h"

namespace reelwright {

namespace {

using VideoCodec = ExportFormat::VideoCodec;

constexpr double referencePixelRate = 1920.0 * 1080.0 * 60.0;  // pixels per second of output
// The MPEG-4 and WebM boxes around the streams: about half a percent of a screen movie.
constexpr double containerShare = 1.005;

template <typename Table>
double pick(const Table& table, VideoCodec codec) {
    switch (codec) {
    case VideoCodec::h264: return table.h264;
    case VideoCodec::hevc: return table.hevc;
    case VideoCodec::vp9: return table.vp9;
    case VideoCodec::av1: return table.av1;
    case VideoCodec::gif: return table.gif;
    }
    // Reached by a codec value with no case above, which is then priced as H.264.
    return table.h264;
}

double pixels(ExportEstimate::Frame f) { return double(f.width) * double(f.height); }

double videoBytes(const ExportFormat& format, ExportEstimate::Frame written, double duration) {
    if (format.container == ExportFormat::Container::gif)
        // Each picture mostly holds what changed since the last one, so the size grows slower
        // than the rate: as its square root.
        return ExportEstimate::measuredDensity.gif * pixels(written) * duration * std::sqrt(format.fps / 15.0);
    // Scales linearly from the 60 fps measurement: H.264 at 1920 x 1080 and 30 fps for 10 s gives
    // 0.137 * 2073600 * 10 * 0.5, about 1.42 MB.
    if (format.quality == ExportFormat::Quality::small)
        return pick(ExportEstimate::measuredDensity, format.video) * pixels(written) * duration * (format.fps / 60.0);
    const MovieWriterSettings movie = ExportFormats::movieSettings(format, int(written.width), int(written.height));
    return double(movie.averageBitRate) / 8 * duration;
}

double soundBytes(const ExportFormat& format, double duration, bool withSound) {
    if (!withSound || format.audio == ExportFormat::AudioCodec::none) return 0;
    return double(ExportFormats::audioSettings(format).bitRate) / 8 * duration;
}

}  // namespace

ExportEstimate::Cost ExportEstimate::of(const ExportChoices& choices, Frame written, Frame composed, double duration,
                                        bool withSound) {
    // Comes before the zero check, so a refused format throws even when the duration is zero.
    ExportFormats::validate(choices.format);
    // Written as a negation so that a NaN duration also gives the zero cost.
    if (!(duration > 0) || written.width <= 0 || written.height <= 0) return {};
    const ExportFormat& format = choices.format;
    const bool gif = format.container == ExportFormat::Container::gif;
    double bytes = videoBytes(format, written, duration) + soundBytes(format, duration, withSound);
    if (!gif) bytes *= containerShare;
    // A GIF without a usable composed size is timed by its written size instead.
    const Frame timed = gif && composed.width > 0 && composed.height > 0 ? composed : written;
    const double pixelRate = pixels(timed) * format.fps;
    return {.bytes = std::int64_t(std::llround(bytes)),
            .atMost = !gif && format.quality != ExportFormat::Quality::small,
            .seconds = duration * (pixelRate / referencePixelRate) / pick(measuredSpeed, format.video)};
}

}  // namespace reelwright

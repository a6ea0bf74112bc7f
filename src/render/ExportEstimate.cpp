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
    return table.h264;
}

double videoBytes(const ExportFormat& format, int width, int height, double duration) {
    if (format.container == ExportFormat::Container::gif) {
        const GifWriterSettings gif = ExportFormats::gifSettings(format, width, height);
        const double pixels = double(gif.outputWidth) * gif.outputHeight();
        // The density was measured at 15 pictures per second; each picture mostly holds what
        // changed since the last, so the size grows slower than the rate: as its square root.
        return ExportEstimate::measuredDensity.gif * pixels * duration * std::sqrt(format.fps / 15.0);
    }
    if (format.quality == ExportFormat::Quality::small)
        return pick(ExportEstimate::measuredDensity, format.video) * double(width) * height * duration *
               (format.fps / 60.0);
    const MovieWriterSettings movie = ExportFormats::movieSettings(format, width, height);
    return double(movie.averageBitRate) / 8 * duration;
}

double soundBytes(const ExportFormat& format, double duration, bool withSound) {
    if (!withSound || format.audio == ExportFormat::AudioCodec::none) return 0;
    return double(ExportFormats::audioSettings(format).bitRate) / 8 * duration;
}

}  // namespace

ExportEstimate::Cost ExportEstimate::of(const ExportChoices& choices, int width, int height, double duration,
                                        bool withSound) {
    if (!(duration > 0) || width <= 0 || height <= 0) return {};
    const ExportFormat& format = choices.format;
    ExportFormats::validate(format);
    double bytes = videoBytes(format, width, height, duration) + soundBytes(format, duration, withSound);
    if (format.container != ExportFormat::Container::gif) bytes *= containerShare;
    const double pixelRate = double(width) * height * format.fps;
    const double seconds = duration * (pixelRate / referencePixelRate) / pick(measuredSpeed, format.video);
    return {.bytes = std::int64_t(std::llround(bytes)), .seconds = seconds};
}

}  // namespace reelwright

#pragma once

#include <cstdint>

#include "render/ExportChoices.h"

/// What an export will roughly cost before it runs: the file's size and the time it takes,
/// from the output's pixel size and length alone (nothing is rendered). Both are estimates:
/// rate-based formats land near their average bit rate, constant-quality formats and GIFs
/// near a figure measured on screen recordings, and the time follows a speed measured on
/// two cores; busy or dense recordings, and other machines, differ. Stateless; any thread.
///
/// Example: the default MP4 (20 Mbit/s video, 128 kbit/s sound) of a 10 s recording at
/// 1920 x 1200 is about 25.2 MB, ready in about 6 s.
namespace reelwright::ExportEstimate {

struct Cost {
    std::int64_t bytes = 0;  ///< the file's expected size
    double seconds = 0;      ///< the export's expected wall-clock time
    bool operator==(const Cost&) const = default;
};

/// Bytes per pixel of picture per second of output for the constant-quality ("small")
/// movies and for GIFs, measured on the demo recording's composed export
/// (bench/export_estimate.sh).
struct Density {
    double h264 = 0;
    double hevc = 0;
    double vp9 = 0;
    double av1 = 0;
    double gif = 0;  ///< of the GIF's own (capped) pixels, at its frame rate
};
inline constexpr Density measuredDensity{
    .h264 = 0.0040, .hevc = 0.0030, .vp9 = 0.0035, .av1 = 0.0022, .gif = 0.012};

/// Seconds of output rendered per second of wall-clock time at 1920 x 1080, 60 fps, per
/// video codec; the time scales with pixels per second written (GIF: of the composed
/// canvas at the GIF's rate, since every GIF picture is composed at full size first).
struct Speed {
    double h264 = 0;
    double hevc = 0;
    double vp9 = 0;
    double av1 = 0;
    double gif = 0;
};
inline constexpr Speed measuredSpeed{.h264 = 1.6, .hevc = 0.9, .vp9 = 0.35, .av1 = 0.5, .gif = 4.0};

/// The cost of exporting `duration` seconds of output with `choices` at `width` x `height`
/// canvas pixels (`ExportCanvas::size`), with a sound track when `withSound` (and the format
/// takes one). Zero for a non-positive duration or size.
Cost of(const ExportChoices& choices, int width, int height, double duration, bool withSound);

}  // namespace reelwright::ExportEstimate

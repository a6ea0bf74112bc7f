#pragma once

#include <cstdint>

#include "render/ExportChoices.h"

/// What an export will roughly cost before it runs: the file's size and the time it takes,
/// from the output's pixel size and length alone (nothing is rendered). Both are estimates:
/// a rate-based movie (standard and high quality) is at most about its average bit rate
/// (simple screen work stays well below: the demo recording's 20 Mbit/s MP4 came out at
/// 11), constant-quality movies ("small") and GIFs land near a figure measured on screen
/// recordings, and the time follows a speed measured on two cores; busy or dense
/// recordings, and other machines, differ. Stateless; any thread.
///
/// Example: the default MP4 (20 Mbit/s video, 128 kbit/s sound) of 10 s at 1920 x 1200 is
/// at most about 25.3 MB, ready in about 6 s.
namespace reelwright::ExportEstimate {

struct Cost {
    std::int64_t bytes = 0;  ///< the file's expected size
    bool atMost = false;     ///< `bytes` is a ceiling the file rarely reaches (a rate-based movie)
    double seconds = 0;      ///< the export's expected wall-clock time
    bool operator==(const Cost&) const = default;
};

/// Pixels of a picture.
struct Frame {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

/// Bytes of video per pixel per second of output of the constant-quality ("small") movies
/// at 60 fps, and of GIFs per GIF pixel at 15 fps; measured by bench/export_estimate.sh on
/// the demo recording (sound taken out). The GIF's lies between the demo's landscape GIF
/// (0.91) and its 9:16 one, whose camera follows the pointer (0.45).
struct Density {
    double h264 = 0;
    double hevc = 0;
    double vp9 = 0;
    double av1 = 0;
    double gif = 0;
};
inline constexpr Density measuredDensity{.h264 = 0.137, .hevc = 0.086, .vp9 = 0.15, .av1 = 0.070, .gif = 0.65};

/// Seconds of output exported per second of wall-clock time on two cores at 1920 x 1080 and
/// 60 fps, per video codec, at standard quality (bench/export_estimate.sh; on a shared
/// machine runs differed up to threefold with its load: these are from the least loaded
/// one); the time scales with the pixels written per second, for a GIF with the pixels
/// composed per second (every GIF picture is composed at the frame's full size first, then
/// scaled down). The GIF's from a run at 2 cores with the machine half loaded (load 7 of 15).
struct Speed {
    double h264 = 0;
    double hevc = 0;
    double vp9 = 0;
    double av1 = 0;
    double gif = 0;
};
inline constexpr Speed measuredSpeed{.h264 = 1.8, .hevc = 1.4, .vp9 = 1.1, .av1 = 0.8, .gif = 1.3};

/// The cost of exporting `duration` seconds of output with `choices` into a file of
/// `written` pixels (`ExportCanvas::size`), composed at `composed` (for a GIF the frame
/// before it is scaled down; for movies the same as `written`), with a sound track when
/// `withSound` and the format takes one. Zero for a non-positive duration or size; throws
/// std::invalid_argument for a refused format.
Cost of(const ExportChoices& choices, Frame written, Frame composed, double duration, bool withSound);

}  // namespace reelwright::ExportEstimate

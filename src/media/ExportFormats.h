#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "media/AudioFileWriter.h"
#include "media/ExportFormat.h"
#include "media/GifWriter.h"
#include "media/MovieWriter.h"

/// Choosing an `ExportFormat` from what a user names (a file's extension, a codec, a
/// quality, a frame rate) and turning it into the writers' settings. Every refusal throws
/// `std::invalid_argument` whose `what()` is one line naming the valid values, e.g.
/// `Unknown quality "best": choose standard|high|small`.
namespace reelwright::ExportFormats {

/// The x264 preset of exports, with `MovieWriterSettings::exportX264Options` (measured there).
inline constexpr const char* h264Preset = MovieWriterSettings::exportPreset;
inline constexpr std::int64_t standardBitRate = 20'000'000;  ///< bit/s, the classic export
inline constexpr std::int64_t highBitRate = 40'000'000;      ///< bit/s

/// The container's default format for `file`'s extension (case-insensitive): .mp4 gives the
/// default value, .webm {webm, vp9, opus, 60}, .gif {gif, gif, none, 15}. Other extensions
/// (or none): `Cannot export to "x.avi": the file name must end in .mp4|.webm|.gif`.
ExportFormat forFile(const std::filesystem::path& file);

/// `format` with the named video codec, which must fit its container
/// (`Video codec "vp9" cannot go into .mp4: choose h264|hevc`).
ExportFormat withVideoCodec(ExportFormat format, std::string_view name);
/// `format` with the named quality: standard|high|small.
ExportFormat withQuality(ExportFormat format, std::string_view name);
/// `format` at `fps` frames per second: 60|30 for movies, 10|15|20|25|30 for GIF.
ExportFormat withFrameRate(ExportFormat format, int fps);
/// `format` encoded by the named encoder: software (libx264 and the others) or gpu (H.264 on
/// the graphics card through VAAPI, software where no render node opens); gpu takes H.264
/// only (`Encoder "gpu" encodes H.264 only: choose software, or the h264 codec`).
ExportFormat withEncoder(ExportFormat format, std::string_view name);
/// Whether this machine has a render node the gpu encoder may try (`/dev/dri/renderD*`).
bool hardwareOffered();

/// Throws for a combination the table in `ExportFormat` doesn't hold.
void validate(const ExportFormat& format);

std::string_view nameOf(ExportFormat::Container container);  ///< "mp4", "webm", "gif"
std::string_view nameOf(ExportFormat::VideoCodec codec);     ///< "h264", "hevc", "vp9", "av1", "gif"
std::string_view nameOf(ExportFormat::AudioCodec codec);     ///< "aac", "opus", "none"
std::string_view nameOf(ExportFormat::Quality quality);      ///< "standard", "high", "small"

/// A movie format's encoder settings for pictures of `width` x `height`. The default format
/// gives exactly the classic export: `MovieWriterSettings::constantRate(width, height, 60)`
/// (x264's `h264Preset` with the export's options). Throws for GIF and for refused formats.
MovieWriterSettings movieSettings(const ExportFormat& format, int width, int height);

/// The sound track's settings: AAC at 128 kbit/s (the classic export) or Opus at 96 kbit/s,
/// 48 kHz mono. Throws for a format without sound.
AudioFileWriter::Settings audioSettings(const ExportFormat& format);

/// A GIF format's settings for pictures of `width` x `height`: the picture is scaled down
/// to at most 720 pixels wide (high 960, small 480) and dithered with a faint ordered pattern
/// (high: error diffusion, small: none, which compresses best). Throws for movie formats.
GifWriterSettings gifSettings(const ExportFormat& format, int width, int height);

}  // namespace reelwright::ExportFormats

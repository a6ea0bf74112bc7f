#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace reelwright {

/// What an export writes: container, video and audio codec, frame rate and quality. A plain
/// value; the default is the classic export (H.264 at 20 Mbit/s with AAC in MPEG-4 at 60 fps),
/// and `ExportFormats::movieSettings` turns it into exactly the encoder settings exports had
/// before there was a choice.
///
/// The combinations that exist (`ExportFormats::validate` refuses the others):
///
///   container  video        audio  frame rates
///   mp4        h264 | hevc  aac    60 | 30
///   webm       vp9 | av1    opus   60 | 30
///   gif        gif          none   10 | 15 | 20 | 25 | 30
///
/// Example: `ExportFormats::forFile("talk.webm")` is {webm, vp9, opus, 60, standard};
/// `ExportFormats::withVideoCodec(it, "av1")` swaps in AV1.
struct ExportFormat {
    enum class Container { mp4, webm, gif };
    enum class VideoCodec { h264, hevc, vp9, av1, gif };
    enum class AudioCodec { aac, opus, none };
    /// standard: the classic 20 Mbit/s average; high: twice that; small: a constant-quality
    /// rate (CRF) chosen to keep screen text legible. For GIF: the picture's width cap and
    /// dithering (see `ExportFormats::gifSettings`).
    enum class Quality { standard, high, small };

    Container container = Container::mp4;
    VideoCodec video = VideoCodec::h264;
    AudioCodec audio = AudioCodec::aac;
    int fps = 60;  ///< frames per second of the written file
    Quality quality = Quality::standard;
    /// H.264 on the GPU (VAAPI) where a render node opens, libx264 elsewhere.
    bool hardware = false;

    bool operator==(const ExportFormat&) const = default;
};

}  // namespace reelwright

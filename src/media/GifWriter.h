#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/AVHandles.h"
#include "media/ExportWriter.h"
#include "media/PicturePool.h"

struct AVFilterGraph;
struct AVFilterContext;

namespace reelwright {

/// How a `GifWriter` writes: the input pictures' size, the GIF's size and rate, and how
/// colours are reduced to the clip's palette.
struct GifWriterSettings {
    int width = 0;           ///< input pictures, pixels, even, > 0
    int height = 0;          ///< input pictures, pixels, even, > 0
    int outputWidth = 0;     ///< GIF pixels, at most `width`; the height keeps the aspect
    int fps = 15;            ///< GIF pictures per second; later pictures in a slot are dropped
    int maxColors = 256;     ///< palette entries, 4 to 256 (one is kept transparent)
    /// libavfilter's paletteuse dithering: "bayer" (an ordered pattern: steady from picture
    /// to picture, so unchanged areas stay unchanged and compress), "sierra2_4a" (error
    /// diffusion: smoothest gradients, larger files) or "none" (flat colours, smallest).
    std::string dither = "bayer";
    /// 0 (visible pattern) to 5 (faint pattern, more banding). 5: on screen pictures SSIM
    /// 0.998 against 0.993 at 3 and files 14 % smaller (bench/formats.cpp), near no dithering.
    int bayerScale = 5;

    /// The GIF's height for `outputWidth`, rounded, at least 1.
    int outputHeight() const;
};

/// Writes an animated GIF (looping forever, no sound) with one palette made for the whole
/// clip, FFmpeg's palettegen and paletteuse filters in two passes: while pictures come in
/// they are scaled to the GIF's size, counted into the palette's colour statistics and kept
/// in a temporary file ("Reelwright-gif-….pictures" in the temporary folder), each as the
/// raw rectangle that changed since the picture before;
/// `finish` maps every kept picture to the palette and encodes the GIF. Unchanged parts of a
/// picture are left transparent so that still stretches cost almost nothing.
///
/// The temporary file holds at most outputWidth × outputHeight × 4 bytes per GIF picture
/// (720 × 405 at 15 fps: 17.5 MB per second of clip), screen work mostly far less; the writer
/// deletes it on every path.
/// Not thread-safe but for `newFrame`; failures throw `MediaError` naming the file.
class GifWriter final : public ExportWriter {
public:
    /// Creates (or replaces) the file and the temporary picture store.
    GifWriter(const std::filesystem::path& file, const GifWriterSettings& settings);
    ~GifWriter() override;
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    const GifWriterSettings& settings() const { return settings_; }

    Frame newFrame() const override;
    /// Keeps the picture as GIF picture floor(time × fps), unless that one is taken already.
    void append(Frame frame, double time) override;
    void appendBGRA(const std::uint8_t* pixels, int stride, double time) override;
    /// Makes the palette and writes the GIF. Throws when no picture came.
    void finish(std::optional<double> endTime = std::nullopt) override;
    std::int64_t framesWritten() const override { return frames_; }

    /// The expected size in bytes of a GIF of `frameCount` pictures (duration × fps), from a
    /// GIF written the same way of a sample: `writeSample` appends a few runs of consecutive
    /// pictures taken across the clip, each at a time of its own slot (one picture per
    /// 1 / fps). The sample's bytes per picture times `frameCount`, plus the file's header.
    static std::int64_t estimateSize(const GifWriterSettings& settings, std::int64_t frameCount,
                                     const std::function<void(GifWriter&)>& writeSample);

private:
    void keep(AVFrame* bgra, std::int64_t pts);
    av::FramePtr makePalette();           ///< ends pass one: the clip's palette, 16 x 16
    void startEncoder(int width, int height);  ///< the GIF encoder and the file's header
    void encode(AVFrame* palettized);

    GifWriterSettings settings_;
    std::filesystem::path file_;
    /// One kept picture in the store: its slot and the rectangle that changed, whose rows of
    /// BGRA pixels follow; an empty rectangle for a picture like the one before.
    struct Change {
        std::int64_t slot = 0;
        std::int32_t x = 0, y = 0, width = 0, height = 0;
    };
    std::filesystem::path store_;     ///< the kept pictures, one `Change` after another
    std::FILE* storeFile_ = nullptr;
    std::vector<std::uint8_t> kept_;  ///< the last kept picture, packed BGRA rows, to find what changed
    std::optional<PicturePool> pool_;
    av::SwsPtr fromYUV_, fromBGRA_;
    av::FramePtr scaled_;             ///< the GIF-sized BGRA picture being kept
    struct GraphDeleter { void operator()(AVFilterGraph* g) const; };
    std::unique_ptr<AVFilterGraph, GraphDeleter> statistics_;  ///< buffer -> palettegen -> sink
    AVFilterContext* statisticsIn_ = nullptr;
    AVFilterContext* statisticsOut_ = nullptr;
    av::OutputPtr output_;
    av::CodecContextPtr encoder_;
    av::PacketPtr packet_;
    AVStream* stream_ = nullptr;
    std::int64_t lastPts_ = -1;
    std::int64_t frames_ = 0;
    bool finished_ = false;
};

}  // namespace reelwright

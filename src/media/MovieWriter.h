#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "media/AVHandles.h"
#include "media/ExportWriter.h"
#include "media/PicturePool.h"

namespace reelwright {

/// How a `MovieWriter` encodes. The defaults: H.264 (libx264, High profile, average bit
/// rate) in MPEG-4 or QuickTime. Every codec writes 4:2:0 with BT.709 primaries, transfer and
/// matrix tagged in the stream and the container.
///
///   codec  encoder      containers        `preset` means      `constantQuality` means
///   h264   libx264      mp4, mov          x264 preset         CRF (0-51)
///   hevc   libx265      mp4 (tag hvc1)    x265 preset         CRF (0-51)
///   vp9    libvpx-vp9   webm              cpu-used (0-8),     CRF (0-63), bit rate 0
///                                           real-time mode
///   av1    libsvtav1    webm              SVT preset (0-13)   CRF (1-63)
struct MovieWriterSettings {
    enum class Container { mp4, mov, webm };
    enum class Codec { h264, hevc, vp9, av1 };

    Codec codec = Codec::h264;
    int width = 0;                          ///< pixels, even, > 0
    int height = 0;                         ///< pixels, even, > 0
    std::int64_t averageBitRate = 20'000'000;  ///< bit/s
    int expectedFrameRate = 60;             ///< frames per second the encoder plans its rate for
    /// A constant-quality rate (see the table) instead of `averageBitRate`; none for the average.
    std::optional<int> constantQuality;
    std::string preset = "veryfast";        ///< the encoder's speed setting (see the table)
    std::string tune;                       ///< x264 tune, empty for none
    Container container = Container::mp4;
    /// Ticks per second of presentation times: equal to the frame rate for a constant-rate
    /// export (frame i at exactly i / fps), fine (e.g. 90000) for arbitrary capture timestamps.
    int timeScale = 60;
    /// Written as a fragmented movie: the file on disk is playable up to the last fragment
    /// (at most about two seconds old), so a crash loses only the end.
    bool fragmented = false;
    int threads = 0;                        ///< encoder threads; 0 lets libx264 choose
    /// Most pictures from one keyframe to the next (a seek decodes up to that many); 0 for
    /// the default: 2 x `expectedFrameRate` in a fragmented movie, libx264's own otherwise
    /// (250), and 250 for the other codecs so that every format seeks alike.
    int keyframeInterval = 0;

    /// The export's settings: size, 20 Mbit/s, constant `fps` with time scale `fps`, MPEG-4.
    static MovieWriterSettings constantRate(int width, int height, int fps);
    /// The screen recorder's settings: fragmented QuickTime with a 1/90000 s time scale for
    /// arbitrary capture times, real-time x264 (ultrafast, zerolatency), 60 expected frames
    /// per second, average bit rate max(10,000,000, width × height × 6).
    static MovieWriterSettings capture(int width, int height);
};

/// Encodes pictures to a movie file.
///
/// Not thread-safe: one thread appends and finishes; `newFrame` alone may be called from
/// any thread. Destroying an unfinished writer closes the file as it is (the caller decides
/// whether to delete it). All failures throw `MediaError` with a text naming the file.
class MovieWriter final : public ExportWriter {
public:
    /// Creates (or replaces) the file and writes its header.
    MovieWriter(const std::filesystem::path& file, const MovieWriterSettings& settings);
    ~MovieWriter() override;
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    const MovieWriterSettings& settings() const { return settings_; }

    /// A fresh picture to render into. Thread-safe.
    Frame newFrame() const override;

    /// Encodes a picture shown from `time` seconds on. Times are rounded to the time scale;
    /// a time that does not come after the previous one is moved one tick after it, so the
    /// file never holds two pictures at one time.
    void append(Frame frame, double time) override;

    /// Converts 8-bit BGRA (`stride` bytes per row, rows top to bottom; borrowed for the
    /// call) to BT.709 limited-range 4:2:0 and appends it.
    void appendBGRA(const std::uint8_t* pixels, int stride, double time) override;

    /// Flushes the encoder and completes the file. With `endTime`, the movie lasts at least
    /// until then even if the last picture came earlier (the last picture is held).
    void finish(std::optional<double> endTime = std::nullopt) override;

    /// In a fragmented movie, writes the pictures encoded since the last fragment as a
    /// fragment of their own, now, so that they reach the disk even when no later picture
    /// comes to close the fragment (a still screen). Pictures the encoder still holds (a
    /// lookahead; none with the capture settings' zero-latency tuning) stay pending. Does
    /// nothing when none are pending or the movie is not fragmented.
    void flushFragment();

    std::int64_t framesWritten() const override { return frames_; }

private:
    void encode(AVFrame* frame);
    void writePackets();

    MovieWriterSettings settings_;
    std::filesystem::path file_;
    av::OutputPtr output_;
    av::CodecContextPtr encoder_;
    av::PacketPtr packet_;
    av::SwsPtr converter_;
    AVStream* stream_ = nullptr;
    std::optional<PicturePool> pool_;
    av::FramePtr last_;          ///< the last picture appended, for holding it at `finish`
    std::int64_t lastPts_ = -1;
    std::int64_t frames_ = 0;
    bool unflushed_ = false;     ///< packets written since the last fragment was cut
    bool finished_ = false;
};

}  // namespace reelwright

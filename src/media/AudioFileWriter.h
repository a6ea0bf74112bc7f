#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "media/AVHandles.h"

namespace reelwright {

/// Writes float samples (mono, or stereo interleaved by frame) as AAC (FFmpeg's own encoder) into an MPEG-4 audio file
/// (".m4a" whatever the path's extension), or as Opus (libopus) into a WebM audio file.
///
/// Samples go in with `append`, in pieces of any length; `finish` encodes the rest and
/// completes the file. A writer destroyed without `finish` (after an error, say) closes its
/// file as it is and leaves it in place. One thread at a time.
class AudioFileWriter {
public:
    struct Settings {
        enum class Codec { aac, opus };

        int sampleRate = 48000;        ///< samples per second; Opus takes 48000 only
        std::int64_t bitRate = 128000; ///< bits per second
        Codec codec = Codec::aac;
        int channels = 1;              ///< 1 or 2
    };

    /// Creates the file (replacing an existing one) and writes its header. Throws
    /// `MediaError` naming the file and the reason when it can't be created.
    AudioFileWriter(const std::filesystem::path& to, Settings settings);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    /// Encodes the samples (copied; nominal range -1 to 1; whole frames of `channels` samples).
    /// Throws `MediaError` on a write failure.
    void append(std::span<const float> samples);

    /// Encodes what is buffered, drains the encoder and completes the file.
    /// Throws `MediaError` on failure. Nothing may be appended afterwards.
    void finish();

    /// Frames appended so far.
    std::int64_t samplesWritten() const { return appended_; }

private:
    void encode(const AVFrame* frame);  ///< sends one frame (or the flush) and writes what comes out
    void fail(const char* what, int code) const;
    /// Copies `frames` frames of `pending_` into `frame_`'s planes, laid out as the encoder takes them.
    void fill(std::size_t frames);

    std::filesystem::path path_;
    av::OutputPtr output_;
    av::CodecContextPtr encoder_;
    av::FramePtr frame_;
    av::PacketPtr packet_;
    AVStream* stream_ = nullptr;  ///< owned by `output_`
    std::vector<float> pending_;  ///< samples waiting for a full encoder frame, interleaved
    int channels_ = 1;
    std::int64_t appended_ = 0;
    std::int64_t encoded_ = 0;    ///< samples sent to the encoder: the next frame's pts
    bool finished_ = false;
};

}  // namespace reelwright

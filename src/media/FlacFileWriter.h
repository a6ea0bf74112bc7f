#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "media/AVHandles.h"

namespace reelwright {

/// Writes 16-bit samples as a FLAC file that stays readable while it grows: every encoded
/// frame (4608 samples, 96 ms at 48 kHz) goes to the operating system as soon as it is
/// made, so a process killed at any moment leaves a file that decoders read up to its last
/// whole frame (FLAC frames carry their own sync code and checksum; a torn last frame is
/// skipped). `finish` adds the total length and checksum to the header.
///
/// Lossless, about half the size of the raw samples for speech and far less for silence.
/// Samples go in with `append`, interleaved, in pieces of any length. A writer destroyed
/// without `finish` leaves the file as it is. One thread at a time.
class FlacFileWriter {
public:
    /// Creates the file (replacing an existing one) and writes its header. Throws
    /// `MediaError` naming the file and the reason when it can't be created.
    FlacFileWriter(const std::filesystem::path& to, int sampleRate, int channels);
    ~FlacFileWriter();
    FlacFileWriter(const FlacFileWriter&) = delete;
    FlacFileWriter& operator=(const FlacFileWriter&) = delete;

    /// Encodes the interleaved samples (copied; a whole number of sample frames). Throws
    /// `MediaError` on a write failure.
    void append(std::span<const std::int16_t> samples);
    /// Encodes what is buffered, completes the file and closes it. Throws `MediaError` on
    /// failure. Nothing may be appended afterwards.
    void finish();

    /// Sample frames (one per channel) appended so far.
    std::int64_t framesAppended() const { return appended_; }

private:
    void encodePending(std::size_t count);  ///< encodes `count` pending sample frames
    void encode(const AVFrame* frame);      ///< sends one frame (or the flush) and writes what comes out
    [[noreturn]] void fail(const char* what, int code) const;

    std::filesystem::path path_;
    int channels_;
    av::OutputPtr output_;
    av::CodecContextPtr encoder_;
    av::FramePtr frame_;
    av::PacketPtr packet_;
    AVStream* stream_ = nullptr;         ///< owned by `output_`
    std::vector<std::int16_t> pending_;  ///< interleaved samples waiting for a full encoder frame
    std::int64_t appended_ = 0;
    std::int64_t encoded_ = 0;           ///< sample frames sent to the encoder: the next frame's pts
    bool finished_ = false;
};

}  // namespace reelwright

#pragma once

#include <filesystem>
#include <vector>

/// Decoding a recorded sound file whole. Stateless; any thread.
namespace reelwright::AudioFileReader {

/// A file's first audio track as mono samples.
struct Decoded {
    int sampleRate = 0;          ///< the file's own rate: samples are never resampled here
    std::vector<float> samples;  ///< in [-1, 1], the channels averaged
};

/// Decodes every sample of `file`'s first audio track (FLAC, as the sound recorder writes it,
/// or anything FFmpeg reads). A file cut short by a crash decodes up to its last whole frame.
/// Throws `MediaError` naming the file when it can't be opened (it must be a regular file, see
/// `InputFile`), holds no audio track, or its decoder can't be set up.
///
/// Memory: 4 bytes per sample, 690 MB for an hour at 48 kHz.
Decoded read(const std::filesystem::path& file);

}  // namespace reelwright::AudioFileReader

#pragma once

#include <filesystem>
#include <vector>

/// Decoding a recorded sound file whole. Stateless; any thread.
namespace reelwright::AudioFileReader {

/// A file's first audio track.
struct Decoded {
    int sampleRate = 0;          ///< the file's own rate: samples are never resampled here
    int channels = 1;            ///< samples per frame
    std::vector<float> samples;  ///< in [-1, 1], interleaved by frame
};

/// Decodes every sample of `file`'s first audio track (FLAC, as the sound recorder writes it,
/// or anything FFmpeg reads). A file cut short by a crash decodes up to its last whole frame.
/// Throws `MediaError` naming the file when it can't be opened (it must be a regular file, see
/// `InputFile`), holds no audio track, or its decoder can't be set up.
///
/// `maxChannels` (1 or 2): a file with more channels than that comes back as mono, its
/// channels averaged; one with as many or fewer keeps them.
///
/// Memory: 4 bytes per sample, 690 MB for an hour at 48 kHz per channel.
Decoded read(const std::filesystem::path& file, int maxChannels = 1);

}  // namespace reelwright::AudioFileReader

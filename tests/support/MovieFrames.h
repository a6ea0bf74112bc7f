#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

/// One decoded picture as 8-bit RGB.
struct RgbFrame {
    double time = 0;  ///< presentation time, seconds
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  ///< rows top to bottom, 3 bytes a pixel

    /// The pixel at (x, y) as 0xRRGGBB.
    std::uint32_t at(int x, int y) const;
    /// The average colour of a rectangle, as three components.
    void average(int x, int y, int w, int h, double out[3]) const;
};

/// Decodes every picture of a movie's first video track with FFmpeg's libraries.
/// Throws std::runtime_error when the file can't be decoded.
std::vector<RgbFrame> decodeMovie(const std::filesystem::path& file);

/// What ffprobe says about a movie's first video stream.
struct ProbeResult {
    bool ok = false;
    std::string codec;
    int width = 0;
    int height = 0;
    double duration = 0;  ///< of the container, seconds
    int frames = 0;       ///< pictures counted by decoding
};
ProbeResult probeMovie(const std::filesystem::path& file);

/// True when two colours (0xRRGGBB) differ by at most `tolerance` in every component.
bool near(std::uint32_t a, std::uint32_t b, int tolerance);

}  // namespace testsupport

#pragma once

// Recorded sound tracks as the recorder leaves them, for tests of their mixing.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "media/FlacFileWriter.h"
#include "model/RecordingSession.h"
#include "support/MediaTestSupport.h"

namespace reelwright::testing {

constexpr double cardRate = 48000 * 1.002;  // the card runs 2000 ppm fast against the host
constexpr double origin = 100.0;            // host time of the movie's first frame
constexpr double trackStart = 99.5;         // the sound started half a second before it
constexpr double latency = 0.01;

/// What a fixture track holds: tone bursts at half of full scale over optional steady noise.
struct TrackFixture {
    std::vector<double> bursts;  ///< recording seconds where a burst begins
    double length = 1;           ///< seconds of track
    double burstLength = 0.01;   ///< seconds
    double frequency = 1000;     ///< Hz
    int channels = 1;            ///< stereo: the right channel at half the left's level
    double noise = 0;            ///< peak of the white noise under everything, 0...1
    double start = trackStart;   ///< host time of its first sample
    std::string stem = "microphone";
};

/// Writes "<stem>.flac" and "<stem>.timing" into `folder`: samples at `cardRate` against the
/// host clock, which the timing marks (one per half second) say.
inline RecordedSoundTrack writeTrack(const fs::path& folder, const TrackFixture& f) {
    const auto samples = std::int64_t(f.length * cardRate);
    const auto ch = std::size_t(f.channels);
    std::vector<double> sound(std::size_t(samples), 0.0);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> white(-f.noise, f.noise);
    if (f.noise > 0)
        for (double& s : sound) s = white(random);
    for (double burst : f.bursts) {
        const auto first = std::int64_t((origin + burst - f.start) * cardRate);
        for (std::int64_t i = 0; i < std::int64_t(f.burstLength * cardRate); ++i)
            if (first + i >= 0 && first + i < samples)
                sound[std::size_t(first + i)] += 0.5 * std::sin(2 * M_PI * f.frequency * double(i) / cardRate);
    }
    std::vector<std::int16_t> pcm(sound.size() * ch);
    for (std::size_t i = 0; i < sound.size(); ++i)
        for (std::size_t c = 0; c < ch; ++c) pcm[i * ch + c] = std::int16_t(std::lround(32000 * sound[i] / double(c + 1)));
    FlacFileWriter flac(folder / (f.stem + ".flac"), 48000, f.channels);
    flac.append(pcm);
    flac.finish();
    std::ofstream timing(folder / (f.stem + ".timing"));
    timing << "reelwright-sound-timing 1 rate 48000\n";
    timing.precision(12);
    for (std::int64_t s = 0; s < samples; s += 24000)
        timing << s << ' ' << f.start + double(s) / cardRate + latency << ' ' << latency << '\n';
    RecordedSoundTrack track;
    track.kind = f.stem == "desktop" ? RecordedSoundTrack::Kind::desktop : RecordedSoundTrack::Kind::microphone;
    track.file = f.stem + ".flac";
    track.timing = f.stem + ".timing";
    track.origin = origin;
    return track;
}

}  // namespace reelwright::testing

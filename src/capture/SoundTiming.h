#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace reelwright {

/// Where a sound track's samples lie on the host clock (HostClock: CLOCK_MONOTONIC seconds,
/// the clock of screen frames and input events), from marks the recorder takes as it goes.
///
/// A mark pairs a sample index with the host time at which that sample arrived and the
/// latency the server reported then (how long before arriving it was captured). A sample's
/// capture time is its arrival less the track's latency. The latency is taken as the median
/// of the marks' latencies: in steady state it hardly changes, while single reports can be
/// far off (PulseAudio reports a monitor's latency from the output's settings, hundreds of
/// milliseconds off while the output is idle or reconfigures). Arrival times follow the card.
///
/// The sound card runs on its own crystal, typically 10–100 ppm off the host's (up to 120 ms
/// over 20 minutes), and each arrival jitters by a millisecond or two, so neither the nominal
/// rate nor a single mark is enough. `hostTimeOf` fits a line through the marks within
/// ±`window` of the sample (least squares): the slope follows the drift, even a slowly
/// changing one, and averaging ~120 marks (one each half second) brings the jitter well under
/// a millisecond. Resampling the track by that map lines it up with the frames to a few
/// milliseconds after any length.
///
/// Example: marks (0, 100.000), (24000, 100.500), (48000, 101.001) at 48 kHz, latency 0.010
/// each, give a rate ratio of 0.999 (the card is 1000 ppm slow against the host) and
/// startTime() ≈ 99.990.
///
/// A plain value, immutable once made.
class SoundTiming {
public:
    struct Mark {
        std::int64_t sample = 0;  ///< index of the sample (per channel) in the track
        double arrival = 0;       ///< when it arrived, host clock seconds
        double latency = 0;       ///< the server's latency then: seconds from capture to arrival
    };

    SoundTiming(int sampleRate, std::vector<Mark> marks, double window = 30);

    /// Reads a timing file as the recorder writes it (see `SoundRecorder`); a torn last
    /// line, as a killed recorder leaves, is ignored. Throws `SoundError` when the file is
    /// missing or has no header.
    static SoundTiming read(const std::filesystem::path& file);

    int sampleRate() const { return sampleRate_; }
    const std::vector<Mark>& marks() const { return marks_; }

    /// The latency taken for the whole track (the marks' median), seconds; 0 without marks.
    double latency() const { return latency_; }
    /// Host time at which sample `sample` (fractional allowed) was captured, seconds; NaN
    /// without marks.
    double hostTimeOf(double sample) const;
    /// Host time of the track's first sample: when the stream started, on the host clock.
    double startTime() const { return hostTimeOf(0); }
    /// Samples per host second over the nominal rate, from all marks (1 with fewer than two).
    double rateRatio() const;
    /// The largest distance of a mark from the fitted map, seconds: the marks' jitter.
    double largestResidual() const;

private:
    /// The line host = a + b·(sample/rate) fitted through marks [first, last).
    struct Line {
        double a = 0, b = 1;
    };
    Line fit(std::size_t first, std::size_t last) const;

    int sampleRate_;
    std::vector<Mark> marks_;  ///< by sample index
    double window_;            ///< seconds either side of a sample whose marks fit its line
    double latency_ = 0;
};

}  // namespace reelwright

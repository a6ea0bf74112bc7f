#pragma once

#include <algorithm>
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
/// Two troubles are taken out first. A machine that stalls makes the recorder read late, so
/// its marks then lie late, by up to seconds: a mark further than `outlierBound` from the
/// median of the marks around it is left out of every fit. A server that drops samples
/// without saying so shifts every later sample by the same time: where the kept marks step
/// by more than that bound and stay there, the track is split into pieces, each fitted on its
/// own (a step that comes back, as a long stall's, is left out like a single late mark).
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

    /// How far (seconds) a mark may lie from the marks around it and still be believed: well
    /// beyond the few milliseconds an arrival jitters, far below what a stall delays.
    static constexpr double outlierBound = 0.020;

    SoundTiming(int sampleRate, std::vector<Mark> marks, double window = 30);

    /// Reads a timing file as the recorder writes it (see `SoundRecorder`); a torn last
    /// line, as a killed recorder leaves, is ignored. Throws `SoundError` when the file is
    /// missing or has no header.
    static SoundTiming read(const std::filesystem::path& file);

    int sampleRate() const { return sampleRate_; }
    /// Every mark, by sample index, the ones left out included.
    const std::vector<Mark>& marks() const { return marks_; }
    /// How many marks are left out of the fits as too far off.
    std::size_t rejectedMarks() const { return marks_.size() - kept_.size(); }
    /// How many pieces the track's map has: 1, and one more for each gap of dropped samples.
    std::size_t pieces() const { return std::max<std::size_t>(1, pieces_.size()); }

    /// The latency taken for the whole track (the marks' median), seconds; 0 without marks.
    double latency() const { return latency_; }
    /// Host time at which sample `sample` (fractional allowed) was captured, seconds; NaN
    /// without marks.
    double hostTimeOf(double sample) const;
    /// Host time of the track's first sample: when the stream started, on the host clock.
    double startTime() const { return hostTimeOf(0); }
    /// Samples per host second over the nominal rate, from all kept marks (each piece with
    /// its own offset); 1 with fewer than two.
    double rateRatio() const;
    /// The largest distance of a kept mark from the fitted map, seconds: the marks' jitter.
    double largestResidual() const;

private:
    /// The line host = a + b·(sample/rate) fitted through kept marks [first, last).
    struct Line {
        double a = 0, b = 1;
    };
    /// A stretch of the track without a gap: kept marks [first, last), for samples from `from` on.
    struct Piece {
        std::size_t first = 0, last = 0;
        double from = 0;
    };
    Line fit(std::size_t first, std::size_t last) const;
    /// The line for sample `sample` within `piece`: through its kept marks within ±window.
    Line lineAt(const Piece& piece, double sample) const;
    /// Leaves out the marks too far off and splits the rest where samples went missing.
    void sortOut();

    int sampleRate_;
    std::vector<Mark> marks_;  ///< by sample index
    std::vector<Mark> kept_;   ///< the marks believed, by sample index
    std::vector<Piece> pieces_;
    double window_;            ///< seconds either side of a sample whose marks fit its line
    double latency_ = 0;
};

}  // namespace reelwright

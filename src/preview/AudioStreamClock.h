#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace reelwright {

/// The arithmetic behind "which recording time is heard now" for a sound output that plays
/// one stream at a time from a chosen sample. The output reports, now and then, how much of
/// the current stream the server has played; between reports the clock runs on monotonic
/// time, never past the end of what was handed to the server and never backwards within a
/// stream. Every request to play elsewhere begins a new epoch: reports of an older stream are
/// ignored from then on, so nothing of an old position is answered after a jump.
///
/// Example at 48 kHz: a stream started at sample 96000 (2 s) whose server reports 250 ms
/// played at t0 answers 2.25 s at t0 and 2.26 s 10 ms later, unless only 2.255 s had been
/// handed over (then 2.255 s).
///
/// Thread-safe: the output's thread reports, any thread asks (a short lock each).
class AudioStreamClock {
public:
    using Clock = std::chrono::steady_clock;

    explicit AudioStreamClock(int sampleRate) : rate_(sampleRate) {}

    /// A new request to play (or stop): answers nothing until its stream reports. Returns
    /// the request's epoch, which its stream's reports must carry.
    std::uint64_t beginEpoch();

    /// The stream of `epoch` stopped or failed: answers nothing until a later report.
    void invalidate(std::uint64_t epoch);

    /// The stream of `epoch`, begun at `startSample`, has had `playedMicroseconds` played by
    /// the server (0 or less: not started, nothing changes) and `handedSamples` (counted from
    /// sample 0 of the recording) handed over, as of `at`.
    void report(std::uint64_t epoch, std::int64_t startSample, std::int64_t playedMicroseconds,
                std::int64_t handedSamples, Clock::time_point at = Clock::now());

    /// The recording time heard at `at`, in seconds; nothing before the latest epoch's stream
    /// has reported.
    std::optional<double> heardTime(Clock::time_point at = Clock::now()) const;

private:
    const int rate_;
    mutable std::mutex mutex_;
    std::uint64_t epoch_ = 0;
    bool anchored_ = false;
    double anchorTime_ = 0;  ///< recording seconds heard at `anchorAt_`
    Clock::time_point anchorAt_;
    double handedEnd_ = 0;  ///< recording seconds at the end of what the server got
    mutable double lastAnswered_ = -1e300;
};

}  // namespace reelwright

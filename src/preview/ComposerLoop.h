#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "preview/PictureHistory.h"
#include "preview/PlaybackState.h"
#include "preview/PreviewPainter.h"

namespace reelwright {

/// The player's composer thread: the still of each seek and composer change while paused,
/// and while playing the frames i / fps composed ahead of display into the presenter's
/// queue, skipping those that would be shown late.
///
/// A seek while a still is being made replaces it when the newer time needs no seek of the
/// decoder (the time replaced, when still ahead, stays a stop on the way); otherwise the
/// still is finished and shown first, so that a drag shows frames however much faster than
/// the decoder it moves. Playing pre-rolls: the clock and the sound start once a few
/// frames wait composed.
///
/// `run` is the thread's body; everything else of it belongs to that thread. `state` must
/// outlive it and have its decoder started (`DecodeAhead::waitForStart`).
class ComposerLoop {
public:
    /// Decoded pictures waiting for the composer while playing: enough to keep decoding and
    /// composing overlapped, few because each is a whole capture (7.8 MB at 2880 x 1800).
    static constexpr std::size_t decodedAhead = 3;
    /// Paused, the decoder stays one picture ahead, so that it leaves the cores to the still
    /// being composed.
    static constexpr std::size_t decodedAheadPaused = 1;
    /// Composed frames waiting for their time: a hiccup of up to two frame intervals in
    /// composing or in waking the composer costs no frame.
    static constexpr std::size_t composedAhead = 3;
    /// A pre-roll that takes longer (a slow machine, a sanitizer's build) starts the clock
    /// with what is composed: pressing play must answer at once.
    static constexpr std::chrono::milliseconds prerollMost{150};

    explicit ComposerLoop(PlaybackState& state);
    ComposerLoop(const ComposerLoop&) = delete;
    ComposerLoop& operator=(const ComposerLoop&) = delete;

    /// Runs until the engine stops; an error ends it with `PlaybackState::fail`.
    void run();

private:
    void stillAt(double time, std::uint64_t seekId);
    void composeStill(const VideoFrame& picture, double time, std::uint64_t seekId);
    void play(std::uint64_t epoch, double from);
    bool changed() const { return s_.halt.load() || s_.changes.load() != watch_; }
    /// Takes the timeline in force for the request being started; under `s_.mutex`.
    void takeTimeline();
    /// The recording time shown at output time `t` of the timeline taken.
    double sourceTime(double t) const { return map_ ? map_->toRecording(t) : t; }
    /// The piece of the timeline taken playing at output time `t`; 0 without a map.
    std::size_t pieceAt(double t) const { return map_ ? map_->pieceAtOutput(t).value_or(0) : 0; }

    PlaybackState& s_;
    std::uint64_t watch_ = 0;  // `changes` when the current request was taken
    // The timeline of the request being served; an edit may replace the state's meanwhile.
    std::shared_ptr<const TimeMap> map_;
    std::int64_t frames_ = 1;
    std::uint64_t timeline_ = 0;
    PictureHistory history_;
    PreviewPainter painter_;
    std::size_t pooledPictures_ = 0;  // decoded pictures playing may hold at once
    // How far the presentation clock moves while a frame is picked and composed, smoothed.
    // Once composed frames are dropped at presentation and that is more than a frame period,
    // play aims at the frame that will still be current when it is ready, instead of
    // composing frames that are dropped one after another.
    double framePreparation_ = 0;
};

}  // namespace reelwright

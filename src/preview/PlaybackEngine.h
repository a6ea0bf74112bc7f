#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "compose/FrameComposer.h"
#include "edit/TimeMap.h"

namespace reelwright {

/// One composed picture of the preview, ready to show: 8-bit BGRA, opaque, row 0 at the top
/// (a `QImage::Format_RGB32` on little-endian machines). Immutable once published.
struct PreviewFrame {
    double time = 0;              ///< the time it shows, seconds of the output (see `PlaybackEngine`)
    std::int64_t index = -1;      ///< the frame number i (time i / fps) while playing; -1 for a still
    int width = 0;                ///< the composer's canvas
    int height = 0;
    std::ptrdiff_t stride = 0;    ///< bytes per row
    std::uint64_t serial = 0;     ///< grows with every frame published, so a viewer uploads each once
    std::uint64_t composerGeneration = 0;  ///< which composer made it (see `setComposer`)
    std::shared_ptr<const std::uint8_t> pixels;  ///< height rows of `stride` bytes
};

/// What the engine knows about how the sound is heard, when it plays. The audio output
/// implements it; without one (or while it answers nothing) the engine times frames on
/// CLOCK_MONOTONIC.
class AudioClock {
public:
    virtual ~AudioClock() = default;
    /// The recording time of the sample heard at this instant, or nothing while no sound is
    /// being played (not started yet, paused, no device). Called from the engine's threads.
    virtual std::optional<double> heardTime() const = 0;
};

/// Counters of a playback, for the benchmark and the log.
struct PlaybackStats {
    std::int64_t presented = 0;  ///< frames shown while playing
    std::int64_t late = 0;       ///< shown more than a quarter frame interval after their time
    std::int64_t dropped = 0;    ///< never shown: their successor was already due
    std::int64_t stills = 0;     ///< frames shown for seeks and recompositions while paused
    std::int64_t decoded = 0;    ///< pictures decoded
};

/// Plays a recording's capture through a `FrameComposer`: the preview player.
///
/// Times are output seconds: with a time map (an edited project), output time t shows the
/// capture at `map.toRecording(t)`; without one, output and recording time are the same.
/// Every frame shown at time t is `FrameComposer::frame` at t of the captured picture that
/// `FrameSelector` picks for the recording time of t (the export's rule), composed with the
/// current composer (which then lives on the output's time axis, as the export's does).
/// Playing shows frames i / fps for i = 0 ... frameCount - 1 on the presentation clock;
/// a frame that would be shown late is dropped and counted. Reaching the end pauses on the
/// last frame; `play` from there starts again at 0.
///
/// Decoding runs on a thread of its own ahead of display, composing on the band pool just
/// ahead of display, with a small bounded queue of composed frames between them.
///
/// A seek decodes on from where the decoder is when the time lies ahead within the same
/// keyframe interval, steps back among the last pictures decoded (up to 64 MB of them)
/// without decoding, and otherwise seeks the decoder to the keyframe before the time; the
/// pictures before the time are decoded and passed over, not composed. While playing, a
/// seek shows its still and playing goes on from its time, the clock starting then.
/// Memory stays the same whatever the recording's length.
///
/// All methods may be called from any thread (the GUI's, typically); listeners are called
/// on the engine's threads and must only hand the news on (e.g. a queued Qt call).
class PlaybackEngine {
public:
    struct Listener {
        /// A new frame is current (`currentFrame()`).
        std::function<void()> frameChanged;
        /// Playing started or stopped (also at the end), or the playhead jumped (a seek):
        /// the sound must follow. `time` is where playback is (or resumes) now.
        std::function<void(double time, bool playing)> timelineChanged;
    };

    /// Opens `movie` (the capture) for `duration` seconds of output at `fps` frames per
    /// second, with `composer` (the preview composer: outputWidth 1280, 6 blur samples) and
    /// `map` from output to recording time (null: the identity; with one, `duration` is its
    /// `outputDuration()`). Shows the frame at 0 as soon as it is composed; starts paused.
    /// Throws `MediaError` or `RenderError` when the movie can't be read.
    PlaybackEngine(const std::filesystem::path& movie, double duration, int fps,
                   std::shared_ptr<const FrameComposer> composer, Listener listener = {},
                   std::shared_ptr<const TimeMap> map = nullptr);

    /// The most frames a second a preview plays: no screen shows more.
    static constexpr int maxFrameRate = 240;
    /// The rate a preview plays a setting of `requested` frames a second at: 1 to
    /// `maxFrameRate` (the settings themselves are unclamped, the export takes more).
    static int frameRateFor(std::int64_t requested);

    /// This playback at `fps` frames a second with `composer`: a new engine on the same
    /// movie, listener and audio clock, at this one's playhead and playing if this one
    /// plays. Frame times follow from the rate, so an engine never changes its own. Throws
    /// as the constructor does.
    std::unique_ptr<PlaybackEngine> retimed(int fps, std::shared_ptr<const FrameComposer> composer) const;
    /// The map from output to recording time; null for the identity.
    std::shared_ptr<const TimeMap> timeMap() const;

    /// Plays another output of the same movie from now on (an edit of what is kept): `map`
    /// (null: the identity) for `duration` seconds, with `composer` of that output, at
    /// `playhead` (output seconds of the new map, clamped as `seek` clamps), playing on if
    /// playing. The decoder, its pictures and the audio clock stay: the frame at `playhead`
    /// comes from a picture already decoded or decoded on from where the decoder is, as a
    /// seek's does. No frame of the old output is shown once this returns but the one on
    /// screen until then.
    void setTimeline(std::shared_ptr<const TimeMap> map, double duration,
                     std::shared_ptr<const FrameComposer> composer, double playhead);
    ~PlaybackEngine();
    PlaybackEngine(const PlaybackEngine&) = delete;
    PlaybackEngine& operator=(const PlaybackEngine&) = delete;

    void play();
    void pause();
    /// Shows exactly the frame of `time` (clamped to the recording); playing goes on from
    /// there. While scrubbing, the latest request wins and stale ones are skipped.
    void seek(double time);

    /// The playhead: the presentation clock while playing, else the last seek or the
    /// frame paused on.
    double currentTime() const;
    bool isPlaying() const;
    double duration() const;
    int fps() const;

    /// Replaces the composer (a rebuild of the look). No frame composed with an earlier
    /// composer is shown once this returns; while paused, the frame at `currentTime()` is
    /// recomposed at once without moving the playhead.
    void setComposer(std::shared_ptr<const FrameComposer> composer);
    std::shared_ptr<const FrameComposer> composer() const;

    /// The sound's clock while it plays; nullptr for CLOCK_MONOTONIC only.
    void setAudioClock(std::shared_ptr<const AudioClock> clock);

    /// The frame on screen now; null until the first frame is composed.
    std::shared_ptr<const PreviewFrame> currentFrame() const;

    PlaybackStats stats() const;

    /// Blocks until the frame for the latest seek or composer change is current (or the
    /// engine failed); for tests and benchmarks. False on timeout.
    bool waitUntilSettled(double timeoutSeconds) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace reelwright

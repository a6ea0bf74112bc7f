#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "preview/PlaybackEngine.h"
#include "preview/PreviewSound.h"

namespace reelwright {

/// Plays the preview's sound (`PreviewSound`) through Qt Multimedia's `QAudioSink` on the
/// default audio output (PulseAudio or PipeWire), following the playback engine's timeline,
/// and tells the engine which recording time is being heard (`AudioClock`).
///
/// The sink lives on a thread of its own ("Reelwright audio"), so hiccups of the GUI thread
/// don't reach the sound. It is fed in push mode every 5 ms with what the sink has room for,
/// 48 kHz, mono or stereo, float or 16-bit as the device takes it (mono float first), with a
/// 50 ms buffer asked for (the server settles the size: 37.5 ms on PulseAudio 16's null sink;
/// `status().bufferSeconds`). Qt's pull mode is not used: Qt 6.4 hands PulseAudio whole
/// 20 ms periods only and stalls before the stream starts when the buffer holds less than
/// two. Every play and every jump opens a fresh stream at the new position, so nothing of the
/// old position is heard after it; a volume switch (`setVolumes`) is heard within one buffer.
///
/// Without an audio device (no default output, the sink fails to start, the server goes
/// away, or no QCoreApplication) playback runs silently: `heardTime()` answers nothing, so
/// the engine times frames on the monotonic clock, and standard error gets one line, once per
/// process: "Reelwright: no audio output; the preview plays without sound". Each later play
/// looks for a device again.
///
/// A `QCoreApplication` (or a GUI one) must exist while an AudioOutput does. All methods may
/// be called from any thread except the audio thread itself (i.e. not from the tap).
class AudioOutput final : public AudioClock {
public:
    /// The recording frame `first` and the frames from it that were just handed to the sink,
    /// as mixed (mono, or stereo interleaved when the sound is; before any conversion to the
    /// device's channels or 16-bit), block after block.
    /// Called on the audio thread: it must be quick and must not call back into the output.
    using Tap = std::function<void(std::int64_t first, std::span<const float> samples)>;

    struct Options {
        Tap tap;  ///< for tests: what is played, exactly
    };

    /// What the output is doing, for the log and for tests.
    struct Status {
        bool hasDevice = false;    ///< a device took the latest stream (or none was tried yet and one was found)
        int channels = 0;          ///< 1 or 2; 0 without a device
        bool floatSamples = false; ///< 32-bit float rather than 16-bit integers
        double bufferSeconds = 0;  ///< the sink's buffer as the server set it up; 0 before the first play
    };

    /// Starts the audio thread and looks for the default output there (the constructor
    /// doesn't wait for it). Starts paused.
    explicit AudioOutput(std::shared_ptr<PreviewSound> sound, Options options = {});
    /// Stops the sound and ends the audio thread (waits for it).
    ~AudioOutput() override;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    /// Follows the engine's timeline (wire it to `PlaybackEngine::Listener::timelineChanged`).
    /// `playing`: plays from sample round(time × 48000), also when already playing (a jump
    /// repositions). Not `playing`: stops the sound. `heardTime()` answers nothing from the
    /// moment this is called until the new stream is heard; the sink is moved on the audio
    /// thread soon after (the latest call wins when several come at once). Non-blocking.
    void follow(double time, bool playing);

    /// The recording time of the sample heard now: the stream's start time plus what the
    /// server reports as played (`QAudioSink::processedUSecs`), carried forward on the
    /// monotonic clock between the audio thread's 5 ms updates, never past what was handed
    /// to the sink and never decreasing within one stream. Nothing while paused, before the
    /// stream has begun to play, and without a device. Thread-safe, non-blocking (a short lock).
    std::optional<double> heardTime() const override;

    /// The click and key levels (1 on, 0 off): `PreviewSound::setVolumes`.
    void setVolumes(float click, float key);
    std::shared_ptr<PreviewSound> sound() const;
    /// Plays `sound` instead (an edit changed the timing), from the next `follow` on: a
    /// stream playing goes on with the old sound until then. Non-blocking.
    void setSound(std::shared_ptr<PreviewSound> sound);

    Status status() const;

    /// Blocks until every `follow` made before has been applied on the audio thread (and the
    /// device looked for); for tests. False on timeout.
    bool waitUntilApplied(double timeoutSeconds = 5) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace reelwright

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "model/RecordingSession.h"

/// Synthesised mouse-click and key sounds, their placement on an AAC track, and joining
/// such a track with a video.
///
/// Samples are mono, 48 000 per second, 32-bit float in [-1, 1]. Every sound is computed
/// from fixed formulas and a fixed-start noise generator, so every run yields identical
/// samples. The sounds are built once per process on first use (thread-safe) and are
/// read-only afterwards; `Hit`s refer to them and never copy samples.
namespace reelwright::InputSounds {

constexpr int sampleRate = 48000;

/// One sound placed on the recording's time axis. `sound` views one of the sound
/// constants below, which live until the process ends.
struct Hit {
    double time = 0;               ///< seconds; same axis as `ClickEvent::t` and `KeyEvent::t`
    std::span<const float> sound;  ///< samples to play from `time` on
};

/// One mouse click: 6 240 samples (0.13 s), peak 0.95.
std::span<const float> mouseClick();
/// Six variants of an ordinary key, 9 600 samples (0.2 s) each; index = variant.
std::span<const std::vector<float>> regularKeys();
/// The space bar: 11 520 samples (0.24 s), peak 0.7.
std::span<const float> spaceKey();
/// The return key: 10 560 samples (0.22 s), peak 0.75.
std::span<const float> enterKey();
/// The delete key: 9 600 samples (0.2 s), peak 0.6.
std::span<const float> deleteKey();

/// One `mouseClick` hit per click of the session, in list order; no filtering, no sorting.
std::vector<Hit> clickHits(const RecordingSession& session);

/// One hit per key event, in list order (absent keys count as none). Space, enter and
/// delete take their own sound; the regular key at running index i (counting every key
/// event from 0) takes variant (7·i + 3) mod 6, so consecutive regular keys cycle
/// 3, 4, 5, 0, 1, 2.
std::vector<Hit> keyHits(const RecordingSession& session);

/// Hits placed on a track's sample axis, ready to mix any span of it: the one mixing code of
/// the exported track (`mixTrack`) and of the preview's sound.
///
/// The track has whole-part(max(duration, 0.1) × 48000) samples. Hits with
/// 0 ≤ time < duration are kept (the unraised duration), start at whole-part(time × 48000)
/// and are ordered by start, stably over the layers' hits one after the other (layer 0's
/// first). Sample i of the track is 0.0f plus, in that order, sample i - start of every hit
/// that covers it, clamped to [-1, 1]; so every span of it has the same samples, bit for bit,
/// however the track is cut into spans.
///
/// Hits come in layers (the preview's clicks and keys) so that a span can be mixed with a
/// layer muted: a layer at level 0 is left out of the sum (the others are then clamped on
/// their own), at level 1 its samples are added as they are, at any other level scaled.
///
/// Immutable once built; `mix` may run on any number of threads at once. It holds views of
/// the hits' sounds, not of the hit lists.
class TrackMixer {
public:
    /// One layer. Throws `std::invalid_argument` when `duration` is not finite.
    TrackMixer(std::span<const Hit> hits, double duration);
    /// Several layers, in order. Throws `std::invalid_argument` when `duration` is not finite.
    TrackMixer(std::span<const std::span<const Hit>> layers, double duration);

    /// The track's length in samples.
    std::int64_t length() const { return length_; }
    std::size_t layerCount() const { return layerCount_; }

    /// Samples `first` ... `first + out.size() - 1` of the track, every layer at level 1;
    /// silence for those before 0 or past the end. Allocates nothing.
    void mix(std::int64_t first, std::span<float> out) const;
    /// The same with a level per layer (layers without one play at 1). Allocates nothing.
    void mix(std::int64_t first, std::span<float> out, std::span<const float> levels) const;

private:
    struct Placed {
        std::int64_t start;
        std::span<const float> sound;
        std::size_t layer;
    };
    std::vector<Placed> placed_;  ///< ordered by start, stably
    std::int64_t length_ = 0;
    std::int64_t longest_ = 0;    ///< the longest sound's sample count
    std::size_t layerCount_ = 0;
};

/// Mixes the hits into the track `TrackMixer` describes (one layer) and hands it on in
/// chunks of at most one second (48 000 samples), in order: whole-part(max(duration, 0.1)
/// × 48000) samples; hits with 0 ≤ time < duration kept (the unraised duration), starting at
/// whole-part(time × 48000), ordered by start (stable), adding up where they overlap and cut
/// at the track's end; each chunk clamped to [-1, 1]. A chunk span is valid only during the
/// callback. Throws `std::invalid_argument` when `duration` is not finite.
void mixTrack(std::span<const Hit> hits, double duration,
              const std::function<void(std::span<const float> chunk)>& consume);

/// Writes the mixed track (see `mixTrack`) as AAC, mono, 48 kHz, 128 kbit/s into an MPEG-4
/// audio file (".m4a") at `to`, deleting any earlier file there first (a failure to delete
/// is ignored). Throws `MediaError` naming the file and the reason when it can't be
/// created or written; what was written before a write failure stays in the file. Throws
/// `std::invalid_argument` (before touching any file) when `duration` is not finite.
void writeTrack(std::span<const Hit> hits, double duration, const std::filesystem::path& to);

/// Sound that is not a hit, such as a recorded narration placed on the track's axis: adds its
/// samples for track samples `first` ... `first + out.size() - 1` into `out` (never clamps).
/// Called with consecutive spans in order, from one thread.
using Bed = std::function<void(std::int64_t first, std::span<float> out)>;

/// `writeTrack` with beds under the hits: each chunk is mixed as `mixTrack` mixes it, then
/// every bed is added in order and the sum clamped to [-1, 1] again. Without beds it writes
/// exactly what `writeTrack` writes.
void writeTrack(std::span<const Hit> hits, std::span<const Bed> beds, double duration,
                const std::filesystem::path& to);

/// A fresh path in the system's temporary folder:
/// "Reelwright-" + tag + "-" + an upper-case random UUID (version 4) + ".m4a".
/// Nothing is created; the caller owns (and deletes) whatever it writes there.
std::filesystem::path temporaryURL(std::string_view tag);

/// The samples scaled (in single precision) so that their largest magnitude equals `peak`;
/// an empty or silent buffer comes back unchanged.
std::vector<float> normalized(std::vector<float> samples, float peak);

/// A video file and the audio files to play beside it, as a player needs them: each with
/// the identifier a composition assigns to its track (1, 2, 3 … in insertion order, the
/// video first when it has a video track). A plain value; it refers to the files by path.
struct Composition {
    struct AudioTrack {
        std::filesystem::path file;
        std::int32_t trackID = 0;
        double duration = 0;  ///< seconds inserted from time 0: min(audio, video duration)
    };

    std::filesystem::path video;
    double duration = 0;            ///< the video file's duration in seconds
    std::int32_t videoTrackID = 0;  ///< 0 when the file has no video track
    std::vector<AudioTrack> audio;  ///< in the order given, files without audio left out

    /// The audio tracks' identifiers, in order.
    std::vector<std::int32_t> audioTrackIDs() const;
};

/// Puts `video` and the audio files side by side, all from time 0. Audio files without an
/// audio track are skipped. Throws `MediaError` naming the file when the video or
/// an audio file can't be opened or read.
Composition combine(const std::filesystem::path& video,
                    const std::vector<std::filesystem::path>& audio);

/// Joins `video` and the AAC track `audio` into the MPEG-4 movie `to` without re-encoding:
/// both from time 0, audio cut to the video's duration. Deletes an earlier `to` first.
/// Throws `MediaError` or `RenderError` on failure and `OperationCancelled` when
/// `stop` is requested; in both cases no partial `to` is left. Inputs are left in place.
void mux(const std::filesystem::path& video, const std::filesystem::path& audio,
         const std::filesystem::path& to, std::stop_token stop = {});

}  // namespace reelwright::InputSounds

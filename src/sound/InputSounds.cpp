/*
 * Synthesises short click and key sounds, places them on a track by event time, mixes that track
 * in chunks of up to one second, and lists or joins audio beside a video. Session events become
 * `Hit`s, each a time and a view of a sound that is built once and kept. `TrackMixer` copies those
 * views into a list sorted by start sample, and mixing only reads that list. `mixTrack` pulls the
 * track through the mixer from front to back, and `writeTrack` adds any beds to each chunk before
 * the encoder gets it. `combine` and `mux` work on finished files and share nothing with the
 * synthesis.
 */
#include "sound/InputSounds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>

#include "media/AudioFileWriter.h"
#include "media/MovieJoiner.h"
#include "media/MovieReader.h"
#include "media/TemporaryName.h"

namespace reelwright::InputSounds {

namespace {

constexpr double twoPi = 2.0 * std::numbers::pi;

/// The sounds' noise source: a 32-bit linear congruential generator, differenced so its
/// energy sits high up where a mechanical click has it. One generator serves every layer
/// of a sound, so the previous value carries across the layer boundary.
class DifferencedNoise {
public:
    explicit DifferencedNoise(std::uint32_t start) : state_(start) {}

    double next() {
        // Unsigned overflow wraps, which supplies the generator's modulo 2^32. The value is taken
        // from the top 24 bits because the low bits of such a generator repeat after short
        // periods; divided by 2^24 they give n in [-1, 1).
        state_ = state_ * 1664525u + 1013904223u;
        const double n = 2.0 * (static_cast<double>(state_ >> 8) / 16777216.0) - 1.0;
        // Halving the difference of two values in [-1, 1) keeps it inside (-1, 1). The first call
        // subtracts 0 and so returns n / 2.
        const double d = 0.5 * (n - previous_);
        previous_ = n;
        return d;
    }

private:
    std::uint32_t state_;
    double previous_ = 0;
};

// Each layer fades at its own rate: the noise falls to 1/e in about 0.4 ms (1/2600 s), the 950 Hz
// tone in about 2.6 ms (1/380 s), so the click starts bright and ends low.
std::vector<float> makeMouseClick() {
    std::vector<float> s(6240, 0.0f);
    DifferencedNoise noise(0x20CFC05Du);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double d = noise.next();
        const double v = 1.4 * std::exp(-2600.0 * t) * d
                         + 0.8 * std::exp(-1900.0 * t) * std::sin(twoPi * 5200.0 * t)
                         + 0.6 * std::exp(-1000.0 * t) * std::sin(twoPi * 2700.0 * t)
                         + 0.35 * std::exp(-380.0 * t) * std::sin(twoPi * 950.0 * t);
        s[i] += static_cast<float>(v);
    }
    // A second, softer release click 0.075 s in, running to the end of the buffer.
    for (std::size_t j = 0; j < 2640; ++j) {
        const double u = static_cast<double>(j) / 48000.0;
        // Drawing goes on where the first loop left the generator, so a change to the buffer's
        // length also changes the release click's noise.
        const double d = noise.next();
        const double v = 0.5 * (0.7 * std::exp(-2200.0 * u) * std::sin(twoPi * 4600.0 * u)
                                + 1.2 * std::exp(-3200.0 * u) * d
                                + 0.3 * std::exp(-500.0 * u) * std::sin(twoPi * 1100.0 * u));
        // The last index written is 3600 + 2639 = 6239, the buffer's final sample; the buffer
        // size, this offset and the loop's count have to change together.
        s[3600 + j] += static_cast<float>(v);
    }
    // The factors above only set the balance between layers; the final loudness is decided here.
    return normalized(std::move(s), 0.95f);
}

// The space, enter and delete sounds fill this struct by position, so reordering its fields can
// alter those sounds and still compile.
struct KeyRecipe {
    std::size_t length;       ///< N, samples
    double body;              ///< fb, Hz: the slowly decaying low tone
    double click;             ///< fc, Hz: the short high click
    std::size_t secondKnock;  ///< R, samples until the softer second knock
    std::uint32_t noiseStart;
    float peak;
};

// Lays a second, softer knock over the fading first one. The body tone decays at 55 per second, so
// at the end of a 9600-sample key (0.2 s) it is down to e^-11, about 0.00002, and the sound ends
// without an audible step.
std::vector<float> makeKey(const KeyRecipe& r) {
    std::vector<float> s(r.length, 0.0f);
    DifferencedNoise noise(r.noiseStart);
    for (std::size_t i = 0; i < r.length; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double d = noise.next();
        const double v = 0.9 * std::exp(-55.0 * t) * std::sin(twoPi * r.body * t)
                         + 0.9 * std::exp(-1500.0 * t) * d
                         + 0.3 * std::exp(-420.0 * t) * std::sin(twoPi * r.click * t);
        s[i] += static_cast<float>(v);
    }
    // A `secondKnock` at or past `length` gives a key with one knock, as the loop then never runs.
    // Time restarts at 0 for the knock, and its tone lies a quarter above the body: 262.5 Hz for a
    // body of 210 Hz.
    for (std::size_t k = r.secondKnock; k < r.length; ++k) {
        const double u = static_cast<double>(k - r.secondKnock) / 48000.0;
        const double d = noise.next();
        const double v = 0.35 * (0.8 * std::exp(-2000.0 * u) * d
                                 + 0.6 * std::exp(-80.0 * u) * std::sin(twoPi * 1.25 * r.body * u));
        s[k] += static_cast<float>(v);
    }
    return normalized(std::move(s), r.peak);
}

// Variant 0 has a 210 Hz body, a 1750 Hz click, its second knock after 0.085 s and peak 0.55;
// variant 5 has 280 Hz, 2200 Hz, 0.105 s and peak 0.65. The knock stays well inside the 0.2 s
// length for all six variants.
KeyRecipe regularRecipe(int v) {
    const auto uv = static_cast<std::uint32_t>(v);
    return KeyRecipe{
        .length = 9600,
        .body = 210.0 + 14.0 * v,
        .click = 1750.0 + 90.0 * v,
        .secondKnock = static_cast<std::size_t>((0.085 + 0.004 * v) * 48000.0),
        .noiseStart = ((uv * 0x9E3779B1u) | 1u) + 0xCDAB8924u,
        .peak = 0.55f + 0.05f * static_cast<float>(v % 3),
    };
}

std::span<const float> keySound(KeyKind kind, std::size_t index) {
    switch (kind) {
    case KeyKind::space: return spaceKey();
    case KeyKind::enter: return enterKey();
    case KeyKind::delete_: return deleteKey();
    case KeyKind::regular: break;
    }
    const auto variants = regularKeys();
    // 7 shares no factor with the 6 variants, so six indices in a row give six different sounds. A
    // variant count divisible by 7 would make every key sound the same.
    return variants[(7 * index + 3) % variants.size()];
}

}  // namespace

std::span<const float> mouseClick() {
    static const std::vector<float> sound = makeMouseClick();
    return sound;
}

std::span<const std::vector<float>> regularKeys() {
    // The first call builds all six variants, whichever one is wanted; the views handed out stay
    // valid because the array is never modified afterwards.
    static const std::array<std::vector<float>, 6> sounds = [] {
        std::array<std::vector<float>, 6> a;
        for (int v = 0; v < 6; ++v) a[static_cast<std::size_t>(v)] = makeKey(regularRecipe(v));
        return a;
    }();
    return sounds;
}

std::span<const float> spaceKey() {
    // In samples at 48 000 per second: 11520 is 0.24 s long, with the second knock 5280 samples
    // (0.11 s) in.
    static const std::vector<float> sound = makeKey({11520, 140, 1300, 5280, 0x538453D7u, 0.7f});
    return sound;
}

std::span<const float> enterKey() {
    static const std::vector<float> sound = makeKey({10560, 170, 1500, 4800, 0xF1BBCD89u, 0.75f});
    return sound;
}

std::span<const float> deleteKey() {
    static const std::vector<float> sound = makeKey({9600, 195, 1650, 4320, 0x8FF34739u, 0.6f});
    return sound;
}

std::vector<Hit> clickHits(const RecordingSession& session) {
    std::vector<Hit> hits;
    hits.reserve(session.clicks.size());
    for (const ClickEvent& click : session.clicks) hits.push_back({click.t, mouseClick()});
    return hits;
}

std::vector<Hit> keyHits(const RecordingSession& session) {
    std::vector<Hit> hits;
    if (!session.keys) return hits;
    hits.reserve(session.keys->size());
    std::size_t index = 0;
    // The index advances for space, enter and delete too, although their sounds ignore it, so a
    // space between two letters uses up one variant.
    for (const KeyEvent& key : *session.keys) hits.push_back({key.t, keySound(key.kind, index++)});
    return hits;
}

std::vector<float> normalized(std::vector<float> samples, float peak) {
    float m = 0;
    for (float s : samples) m = std::max(m, std::fabs(s));
    // Dividing by a peak of 0 would turn silence into NaN.
    if (!(m > 0)) return samples;
    for (float& s : samples) s = (s / m) * peak;
    return samples;
}

namespace {

void requireFinite(double duration) {
    // An endless track would never finish writing, and NaN has no sample count.
    if (!std::isfinite(duration)) throw std::invalid_argument("the sound track's duration is not a finite number");
}

}  // namespace

TrackMixer::TrackMixer(std::span<const Hit> hits, double duration)
    : TrackMixer(std::span<const std::span<const Hit>>(&hits, 1), duration) {}

TrackMixer::TrackMixer(std::span<const std::span<const Hit>> layers, double duration)
    : layerCount_(layers.size()) {
    // Has to come before the conversion below, since casting an infinite or NaN product to an
    // integer is undefined.
    requireFinite(duration);
    // A duration of 0.05 gives 4800 samples, yet a hit at 0.07 s is still dropped below, because
    // hits are compared with the duration as passed. A negative duration gives 0.1 s of silence.
    length_ = static_cast<std::int64_t>(std::max(duration, 0.1) * sampleRate);
    std::size_t count = 0;
    for (std::span<const Hit> layer : layers) count += layer.size();
    placed_.reserve(count);
    for (std::size_t l = 0; l < layers.size(); ++l) {
        for (const Hit& h : layers[l]) {
            // A NaN time fails the comparison and is dropped. A kept hit can still start exactly
            // at `length_` when the duration ends between two samples; `mix` then never reaches
            // it.
            if (h.time >= 0 && h.time < duration) {
                placed_.push_back({static_cast<std::int64_t>(h.time * sampleRate), h.sound, l});
                longest_ = std::max(longest_, static_cast<std::int64_t>(h.sound.size()));
            }
        }
    }
    // Float addition depends on its order, so hits with equal starts need a fixed one for repeated
    // mixes to agree bit for bit.
    std::stable_sort(placed_.begin(), placed_.end(),
                     [](const Placed& a, const Placed& b) { return a.start < b.start; });
}

void TrackMixer::mix(std::int64_t first, std::span<float> out) const {
    mix(first, out, {});
}

void TrackMixer::mix(std::int64_t first, std::span<float> out, std::span<const float> levels) const {
    std::fill(out.begin(), out.end(), 0.0f);
    // The part of the span on the track: [c0, c1).
    const std::int64_t c0 = std::max<std::int64_t>(first, 0);
    // A span wholly outside the track, such as 50 samples from -100, leaves c0 >= c1 and returns
    // as the silence filled in above.
    const std::int64_t c1 = std::min<std::int64_t>(first + static_cast<std::int64_t>(out.size()), length_);
    if (c0 >= c1) return;
    float* const base = out.data() + (c0 - first);
    // Hits starting at or before c0 - longest have ended before c0: skip them all at once.
    auto h = std::upper_bound(placed_.begin(), placed_.end(), c0 - longest_,
                              [](std::int64_t s, const Placed& p) { return s < p.start; });
    // The list is sorted by start, so the first hit at or after c1 ends the search. With a longest
    // sound of 11520 samples and c0 = 48000, it begins at the first hit starting after 36480.
    for (; h != placed_.end() && h->start < c1; ++h) {
        const Placed& p = *h;
        const float level = p.layer < levels.size() ? levels[p.layer] : 1.0f;
        if (level == 0.0f) continue;
        const std::int64_t end = p.start + static_cast<std::int64_t>(p.sound.size());
        // A sound shorter than the longest may have ended before c0; then s1 <= s0 and nothing is
        // added.
        const std::int64_t s0 = std::max(c0, p.start), s1 = std::min(c1, end);
        if (level == 1.0f) {
            for (std::int64_t s = s0; s < s1; ++s)
                base[s - c0] += p.sound[static_cast<std::size_t>(s - p.start)];
        } else {
            for (std::int64_t s = s0; s < s1; ++s)
                base[s - c0] += level * p.sound[static_cast<std::size_t>(s - p.start)];
        }
    }
    // Clamping waits until every hit is added; doing it per hit would make the result depend on
    // how overlapping sounds add up along the way.
    for (std::int64_t s = c0; s < c1; ++s) base[s - c0] = std::clamp(base[s - c0], -1.0f, 1.0f);
}

void mixTrack(std::span<const Hit> hits, double duration,
              const std::function<void(std::span<const float>)>& consume) {
    const TrackMixer mixer(hits, duration);
    const std::int64_t total = mixer.length();
    std::vector<float> chunk(static_cast<std::size_t>(std::min<std::int64_t>(total, sampleRate)));
    // A track of 120000 samples goes out as 48000, 48000 and 24000. The buffer is reused, so
    // `consume` must copy whatever it wants to keep.
    for (std::int64_t c0 = 0; c0 < total; c0 += sampleRate) {
        const std::int64_t n = std::min<std::int64_t>(sampleRate, total - c0);
        const std::span<float> part(chunk.data(), static_cast<std::size_t>(n));
        mixer.mix(c0, part);
        consume(part);
    }
}

void writeTrack(std::span<const Hit> hits, double duration, const std::filesystem::path& to) {
    writeTrack(hits, {}, duration, to);
}

void writeTrack(std::span<const Hit> hits, std::span<const Bed> beds, double duration, const std::filesystem::path& to) {
    // `mixTrack` would also reject the duration, but only after the earlier file had been removed.
    requireFinite(duration);
    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    AudioFileWriter writer(to, AudioFileWriter::Settings{.sampleRate = sampleRate, .bitRate = 128000});
    std::int64_t first = 0;
    std::vector<float> mixed;
    mixTrack(hits, duration, [&](std::span<const float> chunk) {
        // `first` isn't advanced on this path because only beds read it.
        if (beds.empty()) return writer.append(chunk);
        mixed.assign(chunk.begin(), chunk.end());
        for (const Bed& bed : beds) bed(first, mixed);
        // Beds add to an unclamped sum, so a later bed can bring an earlier overshoot back into
        // range before this cuts it.
        for (float& s : mixed) s = std::clamp(s, -1.0f, 1.0f);
        writer.append(mixed);
        first += static_cast<std::int64_t>(chunk.size());
    });
    // Reached only when every chunk was appended; an exception from a bed or the writer skips it.
    writer.finish();
}

std::filesystem::path temporaryURL(std::string_view tag) {
    return std::filesystem::temp_directory_path() / temporaryName(tag, ".m4a");
}

std::vector<std::int32_t> Composition::audioTrackIDs() const {
    std::vector<std::int32_t> ids;
    ids.reserve(audio.size());
    for (const AudioTrack& a : audio) ids.push_back(a.trackID);
    return ids;
}

Composition combine(const std::filesystem::path& video, const std::vector<std::filesystem::path>& audio) {
    const MovieInfo movie = MovieReader::probe(video);
    Composition c;
    c.video = video;
    c.duration = movie.duration;
    // Identifiers as a composition hands them out: one after the other, from 1.
    std::int32_t nextID = 1;
    if (movie.hasVideo()) c.videoTrackID = nextID++;
    for (const std::filesystem::path& file : audio) {
        const MovieInfo info = MovieReader::probe(file);
        if (!info.hasAudio()) continue;
        // The identifier is taken only after the audio check, so skipped files leave no hole: a
        // video with pictures, then files with, without and with audio, get 1, 2, none and 3. A 12
        // s file beside a 10 s video is listed with 10 s.
        c.audio.push_back({file, nextID++, std::min(info.duration, movie.duration)});
    }
    return c;
}

void mux(const std::filesystem::path& video, const std::filesystem::path& audio,
         const std::filesystem::path& to, std::stop_token stop) {
    MovieJoiner::join(video, audio, to, std::move(stop));
}

}  // namespace reelwright::InputSounds

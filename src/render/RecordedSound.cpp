#include "render/RecordedSound.h"

#include <cmath>
#include <memory>

#include "capture/SoundTiming.h"
#include "media/AudioFileReader.h"
#include "media/MediaError.h"
#include "model/InputFile.h"

namespace reelwright::RecordedSound {

namespace fs = std::filesystem;

namespace {

/// A timing file holds a mark per half second: 40 bytes each, under 300 KB an hour.
constexpr std::uint64_t maxTimingBytes = std::uint64_t(64) << 20;
/// Output samples between two exact positions on the track; between them the position is
/// interpolated linearly, which the drift (well under 0.1 %) leaves exact to far below a sample.
constexpr std::int64_t block = 256;

/// A decoded track and where its samples lie on the host clock.
struct Track {
    AudioFileReader::Decoded sound;
    SoundTiming timing;
    double origin = 0;
    float volume = 1;
    double firstHost = 0, lastHost = 0;  ///< host times of the track's first and last sample

    /// Sets the track's extent on the host clock, once the members above are there.
    void measure() {
        firstHost = timing.hostTimeOf(0);
        lastHost = timing.hostTimeOf(double(sound.samples.size()));
    }

    /// The (fractional) sample captured at host time `host`: the inverse of the timing's
    /// map, by Newton steps from the nominal rate (the map's slope is within 0.1 % of it).
    double sampleAt(double host) const {
        const double rate = timing.sampleRate();
        double s = (host - timing.startTime()) * rate;
        for (int i = 0; i < 4; ++i) s -= (timing.hostTimeOf(s) - host) * rate;
        return s;
    }

    /// The track at fractional sample `s` (Catmull-Rom through its four neighbours); silence
    /// outside it.
    float at(double s) const {
        const auto& x = sound.samples;
        const double whole = std::floor(s);
        const auto i = static_cast<std::int64_t>(whole);
        const auto n = static_cast<std::int64_t>(x.size());
        if (i < -1 || i >= n) return 0;
        const auto get = [&](std::int64_t k) { return k >= 0 && k < n ? x[std::size_t(k)] : 0.0f; };
        const float f = float(s - whole);
        const float p0 = get(i - 1), p1 = get(i), p2 = get(i + 1), p3 = get(i + 2);
        return p1 + 0.5f * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0)));
    }
};

/// Adds the track's sound under output samples [first, first + out.size()).
void place(const Track& track, const TimeMap* map, std::int64_t first, std::span<float> out) {
    const double rate = InputSounds::sampleRate;
    for (std::size_t b0 = 0; b0 < out.size(); b0 += block) {
        const std::size_t b1 = std::min(out.size(), b0 + std::size_t(block));
        // Exact positions at the block's two ends on the host clock, the position between them
        // linear in host time (so a cut inside the block still lands on the right sample).
        const double t0 = double(first + std::int64_t(b0)) / rate;
        const double r0 = map ? map->toRecording(t0) : t0;
        const double h0 = track.origin + r0;
        // Outside the track at both ends of the block (on one side): nothing to add, and no
        // lookups, whose fits far from every mark would take them all.
        const double tEnd = double(first + std::int64_t(b1) - 1) / rate;
        const double hEnd = track.origin + (map ? map->toRecording(tEnd) : tEnd);
        constexpr double margin = 0.01;
        if ((h0 < track.firstHost - margin && hEnd < track.firstHost - margin) ||
            (h0 > track.lastHost + margin && hEnd > track.lastHost + margin))
            continue;
        const double span = double(b1 - b0) / rate;
        const double s0 = track.sampleAt(h0);
        const double perSecond = (track.sampleAt(h0 + span) - s0) / span;
        for (std::size_t i = b0; i < b1; ++i) {
            const double t = double(first + std::int64_t(i)) / rate;
            double r = t;
            if (map) {
                const std::optional<std::size_t> piece = map->pieceAtOutput(t);
                if (!piece || map->pieces()[*piece].speed != Speed::x1) continue;
                r = map->toRecording(t);
            }
            out[i] += track.volume * track.at(s0 + (track.origin + r - h0) * perSecond);
        }
    }
}

}  // namespace

std::vector<InputSounds::Bed> beds(const RecordingSession& session, const fs::path& folder,
                                   const RenderSettings& settings, const TimeMap* map) {
    std::vector<InputSounds::Bed> out;
    for (const RecordedSoundTrack& entry : session.soundTracks) {
        if (!entry.playable()) continue;
        const double volume =
            entry.kind == RecordedSoundTrack::Kind::microphone ? settings.narrationVolume : settings.desktopVolume;
        if (!(volume > 0) || !std::isfinite(volume)) continue;
        const fs::path audio = folder / entry.file, timing = folder / entry.timing;
        std::error_code ec;
        if (!fs::exists(audio, ec) || !fs::exists(timing, ec)) continue;
        try {
            InputFile::requireRegular(timing, maxTimingBytes);
        } catch (const InputFile::Refused& refused) {
            throw MediaError(refused.what());
        }
        auto track = std::make_shared<Track>(Track{AudioFileReader::read(audio), SoundTiming::read(timing),
                                                   entry.origin, float(volume)});
        if (track->timing.marks().empty() || track->sound.samples.empty()) continue;
        track->measure();
        out.push_back([track, map](std::int64_t first, std::span<float> samples) {
            place(*track, map, first, samples);
        });
    }
    return out;
}

}  // namespace reelwright::RecordedSound

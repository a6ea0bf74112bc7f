#include "render/RecordedSound.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "capture/SoundTiming.h"
#include "media/AudioFileReader.h"
#include "media/MediaError.h"
#include "media/SoundFilter.h"
#include "model/InputFile.h"
#include "sound/InputSounds.h"

namespace reelwright::RecordedSound {

namespace fs = std::filesystem;

/// A decoded track and where its samples lie on the host clock.
struct Source {
    Source(RecordedSoundTrack::Kind kind, AudioFileReader::Decoded sound, SoundTiming timing, double origin)
        : kind(kind), sound(std::move(sound)), timing(std::move(timing)), origin(origin) {}

    RecordedSoundTrack::Kind kind = RecordedSoundTrack::Kind::microphone;
    AudioFileReader::Decoded sound;
    SoundTiming timing;
    double origin = 0;
    double firstHost = 0, lastHost = 0;  ///< host times of the track's first and last sample

    /// The sound with its background noise taken out, made on first use.
    const std::vector<float>& quieter() const {
        std::call_once(quieterOnce_, [this] {
            const double floor = SoundFilter::noiseFloor(sound.samples, sound.channels, sound.sampleRate);
            quieter_ = SoundFilter::run(sound.samples, sound.channels, sound.sampleRate, SoundFilter::quieter(floor));
            // The denoiser gives back every sample it was given; should it not, the rest is silence.
            quieter_.resize(sound.samples.size(), 0.0f);
        });
        return quieter_;
    }

private:
    mutable std::once_flag quieterOnce_;
    mutable std::vector<float> quieter_;
};

namespace {

/// A timing file holds a mark per half second: 40 bytes each, under 300 KB an hour.
constexpr std::uint64_t maxTimingBytes = std::uint64_t(64) << 20;
/// Output frames between two exact positions on the track; between them the position is
/// interpolated linearly, which the drift (well under 0.1 %) leaves exact to far below a sample.
constexpr std::int64_t block = 256;
constexpr double rate = InputSounds::sampleRate;

/// One source as read for one placing: its samples (denoised or not) and timing.
struct Reading {
    const Source& source;
    std::span<const float> samples;
    int channels = 1;

    /// The (fractional) sample captured at host time `host`: the inverse of the timing's
    /// map, by Newton steps from the nominal rate (the map's slope is within 0.1 % of it).
    double sampleAt(double host) const {
        const SoundTiming& timing = source.timing;
        const double r = timing.sampleRate();
        double s = (host - timing.startTime()) * r;
        for (int i = 0; i < 4; ++i) s -= (timing.hostTimeOf(s) - host) * r;
        return s;
    }

    /// Channel `c` at fractional frame `s` (Catmull-Rom through its four neighbours); silence
    /// outside the track.
    float at(double s, int c) const {
        const double whole = std::floor(s);
        const auto i = static_cast<std::int64_t>(whole);
        const auto n = static_cast<std::int64_t>(samples.size()) / channels;
        if (i < -1 || i >= n) return 0;
        const auto get = [&](std::int64_t k) {
            return k >= 0 && k < n ? samples[std::size_t(k * channels + c)] : 0.0f;
        };
        const float f = float(s - whole);
        const float p0 = get(i - 1), p1 = get(i), p2 = get(i + 1), p3 = get(i + 2);
        return p1 + 0.5f * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0)));
    }

    /// Writes the track as heard from host time `host` on, one frame per output sample, into
    /// `out` (frames of `channels` samples).
    void render(double host, std::span<float> out) const {
        const auto frames = static_cast<std::int64_t>(out.size()) / channels;
        for (std::int64_t b0 = 0; b0 < frames; b0 += block) {
            const std::int64_t b1 = std::min(frames, b0 + block);
            const double h0 = host + double(b0) / rate;
            const double span = double(b1 - b0) / rate;
            // Outside the track (on one side) over the whole block: nothing to read, and no
            // lookups, whose fits far from every mark would take them all.
            constexpr double margin = 0.01;
            if (h0 + span < source.firstHost - margin || h0 > source.lastHost + margin) continue;
            const double s0 = sampleAt(h0);
            const double perFrame = (sampleAt(h0 + span) - s0) / double(b1 - b0);
            for (std::int64_t i = b0; i < b1; ++i)
                for (int c = 0; c < channels; ++c)
                    out[std::size_t(i * channels + c)] = at(s0 + double(i - b0) * perFrame, c);
        }
    }
};

/// The output frame at or after output time `t`.
std::int64_t frameAt(double t) {
    return static_cast<std::int64_t>(std::ceil(t * rate - 1e-9));
}

/// Lays one piece of recording time [recordingStart, recordingEnd), heard from output time
/// `outputStart` at `speed`, on the bed.
void placePiece(const Reading& reading, SoundBed& bed, double recordingStart, double recordingEnd,
                double outputStart, double speed, bool muteFaster) {
    const std::int64_t total = bed.frames();
    const std::int64_t f0 = std::clamp<std::int64_t>(frameAt(outputStart), 0, total);
    const std::int64_t f1 =
        std::clamp<std::int64_t>(frameAt(outputStart + (recordingEnd - recordingStart) / speed), f0, total);
    if (f0 == f1) return;
    const auto ch = std::size_t(bed.channels);
    const std::span<float> out(bed.samples.data() + std::size_t(f0) * ch, std::size_t(f1 - f0) * ch);
    const double host = reading.source.origin + recordingStart;
    if (speed == 1.0) {
        reading.render(host + (double(f0) / rate - outputStart), out);
        return;
    }
    if (muteFaster) return;
    // The piece as recorded, then played `speed` times faster at its pitch.
    std::vector<float> recorded(std::size_t(std::ceil((recordingEnd - recordingStart) * rate)) * ch);
    reading.render(host, recorded);
    if (std::all_of(recorded.begin(), recorded.end(), [](float v) { return v == 0.0f; })) return;
    const std::vector<float> faster =
        SoundFilter::run(recorded, bed.channels, InputSounds::sampleRate, SoundFilter::faster(speed));
    const auto skip = static_cast<std::int64_t>(std::llround(double(f0) - outputStart * rate));
    const auto available = static_cast<std::int64_t>(faster.size() / ch);
    for (std::int64_t f = 0; f < f1 - f0; ++f) {
        const std::int64_t from = f + skip;
        if (from < 0 || from >= available) continue;
        for (std::size_t c = 0; c < ch; ++c) out[std::size_t(f) * ch + c] = faster[std::size_t(from) * ch + c];
    }
}

}  // namespace

bool silenced(RecordedSoundTrack::Kind kind, const RenderSettings& settings) {
    const bool narration = kind == RecordedSoundTrack::Kind::microphone;
    const double volume = narration ? settings.narrationVolume : settings.desktopVolume;
    const bool muted = narration ? settings.narrationMuted : settings.desktopMuted;
    return muted || !(volume > 0) || !std::isfinite(volume);
}

std::vector<std::shared_ptr<const Source>> read(const RecordingSession& session, const fs::path& folder) {
    std::vector<std::shared_ptr<const Source>> out;
    for (const RecordedSoundTrack& entry : session.soundTracks) {
        if (!entry.playable()) continue;
        const fs::path audio = folder / entry.file, timing = folder / entry.timing;
        std::error_code ec;
        if (!fs::exists(audio, ec) || !fs::exists(timing, ec)) continue;
        try {
            InputFile::requireRegular(timing, maxTimingBytes);
        } catch (const InputFile::Refused& refused) {
            throw MediaError(refused.what());
        }
        auto source = std::make_shared<Source>(entry.kind, AudioFileReader::read(audio, 2), SoundTiming::read(timing),
                                               entry.origin);
        if (source->timing.marks().empty() || source->sound.samples.empty()) continue;
        source->firstHost = source->timing.hostTimeOf(0);
        source->lastHost = source->timing.hostTimeOf(double(source->sound.samples.size() / std::size_t(source->sound.channels)));
        out.push_back(std::move(source));
    }
    return out;
}

std::vector<SoundBed> place(std::span<const std::shared_ptr<const Source>> sources, const RenderSettings& settings,
                            const TimeMap* map, std::int64_t frames, std::stop_token stop) {
    std::vector<SoundBed> beds;
    for (const std::shared_ptr<const Source>& source : sources) {
        if (stop.stop_requested()) break;
        const bool narration = source->kind == RecordedSoundTrack::Kind::microphone;
        const bool denoise = narration && settings.reduceNoise;
        const Reading reading{*source, denoise ? source->quieter() : source->sound.samples, source->sound.channels};
        SoundBed bed;
        bed.role = narration ? SoundBed::Role::narration : SoundBed::Role::desktop;
        bed.channels = reading.channels;
        bed.samples.assign(std::size_t(std::max<std::int64_t>(frames, 0)) * std::size_t(bed.channels), 0.0f);
        if (!map) {
            placePiece(reading, bed, 0, double(frames) / rate, 0, 1, settings.muteSpedUpSound);
        } else {
            for (const TimeMap::Piece& piece : map->pieces()) {
                if (stop.stop_requested()) break;
                placePiece(reading, bed, piece.recordingStart, piece.recordingEnd, piece.outputStart,
                           speedFactor(piece.speed), settings.muteSpedUpSound);
            }
        }
        beds.push_back(std::move(bed));
    }
    return beds;
}

std::vector<SoundBed> beds(const RecordingSession& session, const fs::path& folder, const RenderSettings& settings,
                           const TimeMap* map, std::int64_t frames) {
    // Silent tracks are not even read.
    RecordingSession heard = session;
    std::erase_if(heard.soundTracks, [&](const RecordedSoundTrack& track) { return silenced(track.kind, settings); });
    return place(read(heard, folder), settings, map, frames);
}

std::vector<float> narrationPeaks(const RecordingSession& session, const fs::path& folder, double step) {
    RecordingSession narration = session;
    std::erase_if(narration.soundTracks,
                  [](const RecordedSoundTrack& t) { return t.kind != RecordedSoundTrack::Kind::microphone; });
    if (narration.soundTracks.size() > 1) narration.soundTracks.resize(1);
    const auto sources = read(narration, folder);
    if (sources.empty() || !(step > 0)) return {};
    const Source& source = *sources.front();
    const auto ch = std::size_t(source.sound.channels);
    const std::size_t frames = source.sound.samples.size() / ch;
    std::vector<float> peaks;
    // The recording time of a frame, exact every tenth of a second and linear between.
    constexpr std::size_t stride = 4800;
    for (std::size_t f0 = 0; f0 < frames; f0 += stride) {
        const std::size_t f1 = std::min(frames, f0 + stride);
        const double r0 = source.timing.hostTimeOf(double(f0)) - source.origin;
        const double r1 = source.timing.hostTimeOf(double(f1)) - source.origin;
        const double perFrame = (r1 - r0) / double(f1 - f0);
        for (std::size_t f = f0; f < f1; ++f) {
            const double r = r0 + double(f - f0) * perFrame;
            if (r < 0) continue;
            const auto bucket = std::size_t(r / step);
            if (bucket >= peaks.size()) peaks.resize(bucket + 1, 0.0f);
            for (std::size_t c = 0; c < ch; ++c)
                peaks[bucket] = std::max(peaks[bucket], std::fabs(source.sound.samples[f * ch + c]));
        }
    }
    return peaks;
}

std::vector<float> peaksOnOutput(std::span<const float> peaks, double step, const TimeMap& map, std::size_t count) {
    std::vector<float> out(count, 0.0f);
    const double duration = map.outputDuration();
    if (count == 0 || !(duration > 0) || !(step > 0)) return out;
    const double width = duration / double(count);
    for (std::size_t b = 0; b < count; ++b) {
        // The recording the bucket shows: from its start's moment to its end's.
        const double t0 = double(b) * width, t1 = t0 + width;
        const auto piece = map.pieceAtOutput(std::min(t0 + 0.5 * width, duration));
        if (!piece) continue;
        const double r0 = map.toRecording(t0), r1 = map.toRecording(std::min(t1, map.outputEnd(*piece)));
        const auto p0 = std::size_t(std::max(0.0, r0 / step));
        const auto p1 = std::max(p0 + 1, std::size_t(std::max(0.0, r1 / step)));
        for (std::size_t p = p0; p < p1 && p < peaks.size(); ++p) out[b] = std::max(out[b], peaks[p]);
    }
    return out;
}

}  // namespace reelwright::RecordedSound

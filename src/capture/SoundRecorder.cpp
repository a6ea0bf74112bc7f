#include "capture/SoundRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "capture/HostClock.h"
#include "capture/PulseConnection.h"
#include "capture/SoundError.h"
#include "media/FlacFileWriter.h"
#include "media/MediaError.h"

namespace reelwright {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

struct SoundRecorder::State {
    SoundSource source;
    Settings settings;
    int channels = 1;
    std::filesystem::path audioFile, timingFile;
    std::optional<FlacFileWriter> writer;
    FilePtr timing;
    std::vector<SoundTiming::Mark> marks;
    std::vector<std::int16_t> silence;  ///< for holes in the stream
    pa_stream* stream = nullptr;        ///< owned
    PulseConnection* connection = nullptr;
    std::int64_t samples = 0;
    std::int64_t lost = 0;    ///< of `samples`, those of holes
    std::int64_t filled = 0;  ///< of `samples`, those filled in at the stop
    double lastMark = -1;  ///< host time of the last mark; the first read's when none yet
    double firstArrival = 0;         ///< host time of the first read that brought samples
    std::int64_t firstSamples = 0;   ///< samples written by then
    std::optional<End> end;
    std::string reason;
    double endTime = 0;
    bool stopping = false;
    bool started = false;  ///< the stream has been ready

    /// Takes a mark when one is due, right after a read: the next sample to read arrives
    /// now, and the server says it was captured `latency` before.
    void mark() {
        const double host = HostClock::now();
        // The first delivery comes before the server's buffering settles (a short piece,
        // early): marks start one interval later.
        if (samples == 0 || !timing) return;
        if (lastMark < 0) lastMark = firstArrival = host, firstSamples = samples;
        if (host - lastMark < std::chrono::duration<double>(settings.markInterval).count()) return;
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream, &latency, &negative) < 0) return;  // no timing data yet
        const SoundTiming::Mark m{samples, host, (negative ? -1.0 : 1.0) * double(latency) * 1e-6};
        marks.push_back(m);
        lastMark = host;
        std::fprintf(timing.get(), "%lld %.9f %.9f\n", static_cast<long long>(m.sample), m.arrival, m.latency);
        std::fflush(timing.get());
    }

    void read() {
        const std::size_t frameBytes = sizeof(std::int16_t) * std::size_t(channels);
        try {
            while (pa_stream_readable_size(stream) > 0) {
                const void* data = nullptr;
                std::size_t bytes = 0;
                if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
                const std::size_t count = bytes / frameBytes * std::size_t(channels);
                if (data) {
                    writer->append({static_cast<const std::int16_t*>(data), count});
                } else {  // a hole: keep the count true to time
                    silence.assign(count, 0);
                    writer->append(silence);
                    lost += static_cast<std::int64_t>(count / std::size_t(channels));
                }
                pa_stream_drop(stream);
                samples += static_cast<std::int64_t>(count / std::size_t(channels));
            }
            mark();
        } catch (const MediaError& error) {
            finish(End::writeFailed, error.what());
        }
    }

    /// At the stop, what the server still holds back: a monitor of an output that runs with
    /// a long buffer (a null sink, a music player's output) hands its sound over in blocks of
    /// up to two seconds, so a quiet desktop would end seconds short. The track is filled
    /// with silence up to where the clock says the stop is, so that it lasts as long as the
    /// recording; less than a tenth of a second (a usual latency) is left as it is.
    void fillToNow() {
        if (!writer || lastMark < 0) return;
        // By the marks' map once there are marks, else by the first delivery's arrival.
        double due = 0;
        if (!marks.empty()) {
            const SoundTiming timing(settings.sampleRate, marks);
            // What was captured from the next sample to the stop is what the latency holds back.
            due = (HostClock::now() - timing.hostTimeOf(double(samples))) * settings.sampleRate;
        } else {
            due = (HostClock::now() - firstArrival) * settings.sampleRate - double(samples - firstSamples);
        }
        if (!std::isfinite(due) || due < 0.1 * settings.sampleRate) return;
        const auto frames = static_cast<std::int64_t>(due);
        try {
            silence.assign(std::size_t(settings.sampleRate / 10) * std::size_t(channels), 0);
            for (std::int64_t left = frames; left > 0;) {
                const std::int64_t now = std::min<std::int64_t>(left, settings.sampleRate / 10);
                writer->append({silence.data(), std::size_t(now) * std::size_t(channels)});
                left -= now;
            }
            samples += frames;
            filled += frames;
        } catch (const MediaError& error) {
            finish(End::writeFailed, error.what());
        }
    }

    /// Ends the track: disconnects the stream and completes the files. First end wins.
    void finish(End how, std::string why) {
        if (end) return;
        end = how;
        endTime = HostClock::now();
        reason = std::move(why);
        stopping = true;
        if (stream && PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
        try {
            if (writer) writer->finish();
        } catch (const MediaError& error) {
            if (how == End::stopped) end = End::writeFailed, reason = error.what();
        }
        timing.reset();
    }

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    /// Lets go of the stream; the connection must still run.
    ~State() {
        if (!stream) return;
        PulseConnection::Lock lock(*connection);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    void stateChanged() {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) started = true;
        // A stream that never started is the constructor's to report.
        if (started && !stopping && !PA_STREAM_IS_GOOD(state)) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(connection->context())))
                finish(End::serverGone, "The sound server went away.");
            else
                finish(End::sourceGone, "The sound source \u201c" + source.description + "\u201d is gone.");
        }
        connection->signal();
    }
};

SoundRecorder::SoundRecorder(const SoundSource& source, const std::filesystem::path& folder, const std::string& stem,
                             Settings settings)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.source = source;
    if (s.source.description.empty()) s.source.description = source.name;
    s.settings = settings;
    s.channels = std::clamp(source.channels, 1, 2);
    s.audioFile = folder / (stem + ".flac");
    s.timingFile = folder / (stem + ".timing");

    // The server first: without one, no empty files are left behind.
    connection_ = std::make_unique<PulseConnection>("Reelwright sound recorder", settings.timeout);
    s.connection = connection_.get();
    PulseConnection::Lock lock(*connection_);
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(settings.sampleRate),
                              static_cast<std::uint8_t>(s.channels)};
    s.stream = pa_stream_new(connection_->context(), stem.c_str(), &sampleFormat, nullptr);
    if (!s.stream) throw SoundError::failed("The sound server refused a recording stream (" + connection_->lastError() + ").");
    s.writer.emplace(s.audioFile, settings.sampleRate, s.channels);
    s.timing.reset(std::fopen(s.timingFile.c_str(), "w"));
    if (!s.timing) throw MediaError("Cannot create the sound timing file \"" + s.timingFile.string() + "\"");
    std::fprintf(s.timing.get(), "reelwright-sound-timing 1 rate %d\n", settings.sampleRate);
    std::fflush(s.timing.get());

    pa_stream_set_state_callback(s.stream, [](pa_stream*, void* data) { static_cast<State*>(data)->stateChanged(); }, &s);
    pa_stream_set_read_callback(s.stream, [](pa_stream*, std::size_t, void* data) { static_cast<State*>(data)->read(); }, &s);

    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);  // the server's default: seconds, against a stalled disk
    buffer.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(
        static_cast<pa_usec_t>(settings.fragment.count()) * PA_USEC_PER_MSEC, &sampleFormat));
    // Timing interpolated between automatic updates: a latency at every read without a
    // round trip; not smoothed to be monotonic, so that a latency that changes (an output
    // reconfigured) is reported at once rather than as a slow ramp. Never moved: a track
    // is of the source the user chose, or ends.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_NOT_MONOTONIC);
    const auto refuse = [&](SoundError error) {
        // A track that never started leaves no files (the stream goes with the state).
        s.stopping = true;
        s.writer.reset();
        s.timing.reset();
        std::error_code ignored;
        std::filesystem::remove(s.audioFile, ignored);
        std::filesystem::remove(s.timingFile, ignored);
        return error;
    };
    if (pa_stream_connect_record(s.stream, source.name.c_str(), &buffer, flags) < 0)
        throw refuse(SoundError::failed("The sound server refused to record \u201c" + source.name + "\u201d (" +
                                        connection_->lastError() + ")."));
    const bool settled = connection_->waitUntil(
        [&] { return pa_stream_get_state(s.stream) != PA_STREAM_CREATING && pa_stream_get_state(s.stream) != PA_STREAM_UNCONNECTED; },
        settings.timeout);
    if (!settled) throw refuse(SoundError::failed("The sound server did not start recording \u201c" + source.name + "\u201d."));
    if (pa_stream_get_state(s.stream) != PA_STREAM_READY) {
        const bool missing = pa_context_errno(connection_->context()) == PA_ERR_NOENTITY;
        const std::string why = connection_->lastError();
        throw refuse(missing ? SoundError::noSuchSource(source.name)
                             : SoundError::failed("The sound server cannot record \u201c" + source.name + "\u201d (" + why + ")."));
    }
}

SoundRecorder::~SoundRecorder() {
    if (!state_->end) {
        try {
            stop();
        } catch (...) {
            // A destructor reports nothing: stop() is where failures are seen.
        }
    }
}

std::int64_t SoundRecorder::samples() const {
    PulseConnection::Lock lock(*connection_);
    return state_->samples;
}

std::optional<SoundRecorder::End> SoundRecorder::ended() const {
    PulseConnection::Lock lock(*connection_);
    return state_->end;
}

std::optional<SoundRecorder::Ending> SoundRecorder::ending() const {
    PulseConnection::Lock lock(*connection_);
    const State& s = *state_;
    if (!s.end) return std::nullopt;
    const double last = SoundTiming(s.settings.sampleRate, s.marks).hostTimeOf(double(s.samples));
    return Ending{*s.end, s.reason, std::isfinite(last) ? last : s.endTime};
}

SoundRecorder::Track SoundRecorder::stop() {
    PulseConnection::Lock lock(*connection_);
    State& s = *state_;
    if (!s.end) {
        s.read();  // what has arrived already
        if (!s.end) s.fillToNow();
        if (!s.end) s.finish(End::stopped, {});
    }
    return Track{s.audioFile, s.timingFile, s.samples, s.channels, *s.end, s.reason, s.endTime, s.lost,
                 SoundTiming(s.settings.sampleRate, s.marks)};
}

}  // namespace reelwright

/*
 * Opens a recording stream that carries peaks instead of sound and turns them into a level that
 * decays with time. The constructor connects the stream and waits until it is ready or has failed.
 * From then on the callbacks on the event thread update the held peak in State, and level works
 * out the decayed value when asked, so no timer is needed. Callbacks and readers share State under
 * the loop's lock.
 */
#include "capture/SoundMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "capture/HostClock.h"
#include "capture/PulseConnection.h"
#include "capture/SoundError.h"

namespace reelwright {

namespace {

/// Peaks per second asked of the server: smooth enough for a meter, next to no work.
constexpr std::uint32_t peaksPerSecond = 30;
/// How fast a shown peak falls off: to a tenth in about a third of a second.
constexpr double fallPerSecond = 3.0;

}  // namespace

struct SoundMeter::State {
    pa_stream* stream = nullptr;  ///< owned
    PulseConnection* connection = nullptr;
    double peak = 0;      ///< the last peak held
    double peakTime = 0;  ///< host time it came
    bool started = false;
    bool gone = false;

    void read() {
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means that nothing is buffered, and then there is no fragment to drop.
            // Bytes with null data are a hole in the stream: nothing to measure, but it must still
            // be dropped to get past it.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
            if (data) {
                const std::size_t count = bytes / sizeof(float);
                const auto* values = static_cast<const float*>(data);
                for (std::size_t i = 0; i < count; ++i) {
                    const double v = std::min(1.0, std::fabs(double(values[i])));
                    const double now = HostClock::now();
                    // A new peak takes over once it reaches what is left of the old one: 0.8 has
                    // fallen to about 0.4 after 0.1 s, so 0.5 replaces it and 0.3 is ignored.
                    if (v >= shown(now)) peak = v, peakTime = now;
                }
            }
            pa_stream_drop(stream);
        }
    }

    // The held peak after its decay up to `now`. A `now` before peakTime counts as no time passed,
    // so the result never exceeds the peak.
    double shown(double now) const {
        return peak * std::pow(10.0, -fallPerSecond * std::max(0.0, now - peakTime));
    }

    void stateChanged() {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) started = true;
        // Only a stream that was once ready can be gone; one that fails earlier is reported by the
        // constructor, which the signal below wakes.
        if (started && !PA_STREAM_IS_GOOD(state)) gone = true, peak = 0;
        connection->signal();
    }

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Needs the connection still running, as it takes the loop's lock. The callbacks are cleared
    // before disconnecting, so that the state change doesn't call back into an object being
    // destroyed.
    ~State() {
        if (!stream) return;
        PulseConnection::Lock lock(*connection);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};

SoundMeter::SoundMeter(const SoundSource& source, std::chrono::milliseconds timeout)
    : connection_(std::make_unique<PulseConnection>("Reelwright sound level", timeout)), state_(std::make_unique<State>()) {
    State& s = *state_;
    s.connection = connection_.get();
    PulseConnection::Lock lock(*connection_);
    // One float a peak: the server reduces the source's sound to its peaks itself.
    const pa_sample_spec peakFormat{PA_SAMPLE_FLOAT32LE, peaksPerSecond, 1};
    s.stream = pa_stream_new(connection_->context(), "level", &peakFormat, nullptr);
    if (!s.stream) throw SoundError::failed("The sound server refused a level stream (" + connection_->lastError() + ").");
    pa_stream_set_state_callback(s.stream, [](pa_stream*, void* data) { static_cast<State*>(data)->stateChanged(); }, &s);
    pa_stream_set_read_callback(s.stream, [](pa_stream*, std::size_t, void* data) { static_cast<State*>(data)->read(); }, &s);
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    // Fragments of a single peak, so that peaks are not held back to be delivered in batches.
    buffer.fragsize = sizeof(float);
    // Without DONT_MOVE the server could move the stream to another source, and the meter would
    // show that one's level.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(s.stream, source.name.c_str(), &buffer, flags) < 0)
        throw SoundError::failed("The sound server refused to meter \u201c" + source.name + "\u201d (" +
                                 connection_->lastError() + ").");
    const bool settled = connection_->waitUntil(
        [&] { return pa_stream_get_state(s.stream) != PA_STREAM_CREATING && pa_stream_get_state(s.stream) != PA_STREAM_UNCONNECTED; },
        timeout);
    if (!settled) throw SoundError::failed("The sound server did not start metering \u201c" + source.name + "\u201d.");
    // The wait also ends when the stream failed or was terminated, so only READY counts as
    // success.
    if (pa_stream_get_state(s.stream) != PA_STREAM_READY) {
        if (pa_context_errno(connection_->context()) == PA_ERR_NOENTITY) throw SoundError::noSuchSource(source.name);
        throw SoundError::failed("The sound server cannot meter \u201c" + source.name + "\u201d (" + connection_->lastError() + ").");
    }
}

SoundMeter::~SoundMeter() = default;

double SoundMeter::level() const {
    PulseConnection::Lock lock(*connection_);
    return state_->gone ? 0.0 : state_->shown(HostClock::now());
}

bool SoundMeter::gone() const {
    PulseConnection::Lock lock(*connection_);
    return state_->gone;
}

}  // namespace reelwright

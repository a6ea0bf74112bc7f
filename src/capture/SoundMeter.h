#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "capture/SoundSource.h"

namespace reelwright {

class PulseConnection;

/// How loud a sound source is right now, for a level meter: a stream of the server's own
/// peak values (PA_STREAM_PEAK_DETECT, about 30 a second), nothing written anywhere. It shows
/// that sound arrives before and while it is recorded; it records nothing.
///
/// `level` is the loudest peak of the last moment (0…1 of full scale), falling off over about
/// a third of a second, as meters do. A source that goes away leaves the level at 0 and
/// `gone` true.
///
/// The server's callbacks run on the connection's event thread; the member functions may be
/// called from any one thread.
class SoundMeter {
public:
    /// Starts metering `source`. Throws `SoundError` (noServer, noSuchSource, failed); never
    /// waits longer than `timeout` for the server.
    SoundMeter(const SoundSource& source, std::chrono::milliseconds timeout = std::chrono::seconds(3));
    ~SoundMeter();
    SoundMeter(const SoundMeter&) = delete;
    SoundMeter& operator=(const SoundMeter&) = delete;

    /// The level now, 0…1.
    double level() const;
    /// Whether the source went away (or the server).
    bool gone() const;

private:
    struct State;

    std::unique_ptr<PulseConnection> connection_;  ///< outlives `state_`, whose stream it runs
    std::unique_ptr<State> state_;
};

}  // namespace reelwright

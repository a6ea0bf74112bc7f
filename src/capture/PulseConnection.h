#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <pulse/pulseaudio.h>

namespace reelwright {

/// A connection to the sound server through the PulseAudio client library (PipeWire answers
/// it too, through pipewire-pulse), with its own event thread (a threaded main loop).
///
/// The server is the one the environment names (PULSE_SERVER, else the user's runtime
/// folder); no server is ever started for it. Callbacks run on the event thread with the
/// loop's lock held; every other use of the context or its streams takes `Lock`. A
/// callback that a waiter depends on calls `signal`. Not copyable; destroying it stops the
/// event thread first, so no callback runs afterwards.
class PulseConnection {
public:
    /// Connects as `clientName`; waits at most `timeout` for the server to be ready. Throws
    /// `SoundError::noServer` when nobody answers in time (or at all).
    PulseConnection(const std::string& clientName, std::chrono::milliseconds timeout);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    /// Holds the loop's lock for its scope (never on the event thread: callbacks hold it).
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    /// With `Lock` held: waits until `done()` holds or `timeout` has passed; returns `done()`.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;
    /// Wakes the waiters (from a callback).
    void signal() const { pa_threaded_mainloop_signal(loop_, 0); }
    /// With `Lock` held: waits for an operation (unreferenced here) to complete, at most
    /// `timeout`; returns whether it did.
    bool complete(pa_operation* operation, std::chrono::milliseconds timeout) const;

    pa_context* context() const { return context_; }
    /// The client library's text for the context's last error.
    std::string lastError() const;

private:
    void close();  ///< stops the event thread, then frees the context and the loop

    pa_threaded_mainloop* loop_ = nullptr;  ///< owned
    pa_context* context_ = nullptr;         ///< owned
};

}  // namespace reelwright

/*
 * Keeps a PulseAudio context connected on its own event thread and lets other threads wait, up to
 * a timeout, for what happens there. The callbacks only signal; the waiting thread then wakes and
 * tests its condition again. Waiting needs the mainloop lock held, because the wait releases it
 * while asleep and takes it back on waking. Construction either ends with a ready context or
 * releases everything and throws.
 */
#include "capture/PulseConnection.h"

#include "capture/SoundError.h"

namespace reelwright {

namespace {

void wake(pa_context*, void* connection) { static_cast<const PulseConnection*>(connection)->signal(); }

// A failed or terminated context counts as settled too, so a refused connection ends the wait at
// once, not at the timeout.
bool settled(pa_context_state_t state) {
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

}  // namespace

PulseConnection::PulseConnection(const std::string& clientName, std::chrono::milliseconds timeout) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw SoundError::noServer("out of memory");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName.c_str());
    if (!context_) {
        pa_threaded_mainloop_free(loop_);
        throw SoundError::noServer("out of memory");
    }
    // Set before the thread starts and the connection begins, so no state change goes unsignalled.
    pa_context_set_state_callback(context_, wake, this);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
        throw SoundError::noServer("cannot start the sound event thread");
    }
    // Filled under the lock but thrown after it is released, since `close` stops the thread and
    // that must not happen with the lock held.
    std::string why;
    {
        Lock lock(*this);
        // No autospawn: a recorder never starts a sound server of its own.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            why = lastError();
        } else if (!waitUntil([this] { return settled(pa_context_get_state(context_)); }, timeout)) {
            why = "no answer within " + std::to_string(timeout.count()) + " ms";
        } else if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            why = lastError();
        }
    }
    if (!why.empty()) {
        close();
        throw SoundError::noServer(why);
    }
}

PulseConnection::~PulseConnection() { close(); }

void PulseConnection::close() {
    if (!loop_) return;
    pa_threaded_mainloop_stop(loop_);  // no callback runs after this
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
    // Makes a second call return at once.
    loop_ = nullptr;
}

bool PulseConnection::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
    if (done()) return true;
    struct Alarm {
        const PulseConnection* connection;
        bool rang = false;
    } alarm{this};
    const auto ring = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* a = static_cast<Alarm*>(data);
        a->rang = true;
        a->connection->signal();
    };
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    // A timeout of 500 ms sets the alarm 500000 microseconds from now.
    pa_time_event* event = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC, ring, &alarm);
    while (!done() && !alarm.rang) pa_threaded_mainloop_wait(loop_);
    // The event points at `alarm` on this stack frame, so it must be gone before returning.
    if (event) api->time_free(event);
    // Asked once more, so a condition met just as the alarm rang still counts as success.
    return done();
}

// Uses up the caller's reference to the operation; a null operation counts as failed.
bool PulseConnection::complete(pa_operation* operation, std::chrono::milliseconds timeout) const {
    if (!operation) return false;
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* connection) { static_cast<const PulseConnection*>(connection)->signal(); },
        const_cast<PulseConnection*>(this));
    const bool finished =
        waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
    // A cancelled operation is no longer running but not done either, so a timeout returns false.
    if (!finished) pa_operation_cancel(operation);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

std::string PulseConnection::lastError() const { return pa_strerror(pa_context_errno(context_)); }

}  // namespace reelwright

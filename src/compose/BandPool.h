#pragma once

namespace reelwright {

/// The process-wide workers that render bands of rows: one thread per core
/// besides the caller. The calling thread works on its own job too, so
/// several renders at once each make progress even when every worker is busy
/// with another.
namespace BandPool {

/// Runs `run(context, band)` for band = 0 ... count - 1, spread over at most
/// `threads` threads (0: every core), and returns when all have run.
void run(int count, int threads, void (*run)(void*, int), void* context);

/// `body(band)` for every band, as above.
template <class F>
void run(int count, int threads, F& body) {
    run(count, threads, [](void* context, int band) { (*static_cast<F*>(context))(band); }, &body);
}

/// How many threads a job may use at most: the workers plus the caller.
int threads();

}  // namespace BandPool

}  // namespace reelwright

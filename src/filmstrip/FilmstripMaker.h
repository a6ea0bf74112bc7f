#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>

#include "filmstrip/Filmstrip.h"

namespace reelwright {

/// Makes the filmstrip of a movie from its keyframes only: each is decoded on its own
/// (seeking straight to it where the file has an index, else reading past the pictures
/// between without decoding them) and scaled down, so a long recording costs a few hundred
/// picture decodes, not all of its frames.
///
/// Stateless; any thread. The caller chooses the thread's priority (`yieldToEverything`):
/// the decoder's threads inherit it.
namespace FilmstripMaker {

struct Options {
    int thumbHeight = 52;        ///< pixels; the width follows the movie's shape
    double minimumSpacing = 1;   ///< seconds between pictures at the least
    std::size_t maximumCount = 600;  ///< pictures at the most, spread over the movie
};

/// Lowers the calling thread, and the threads it starts from now on (the decoder's), to the
/// lowest priority there is: SCHED_IDLE (else nice 19) and the idle disk class, so that making
/// a strip only ever takes the time playback leaves over.
void yieldToEverything();

/// The keyframes of `keyframes` (increasing movie times) a strip of a movie lasting
/// `duration` seconds takes: the first, then each one at least the spacing after the one
/// taken before, the spacing being `minimumSpacing` or more so that at most `maximumCount`
/// are taken.
std::vector<double> chosenTimes(const std::vector<double>& keyframes, double duration, const Options& options);

/// The strip of `movie`; nothing when `cancel` became true meanwhile (checked between
/// pictures). Throws `MediaError` or `RenderError` when the movie can't be read.
std::optional<Filmstrip> make(const std::filesystem::path& movie, const Options& options,
                              const std::atomic<bool>& cancel);

}  // namespace FilmstripMaker

}  // namespace reelwright

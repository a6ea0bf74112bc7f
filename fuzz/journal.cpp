// Fuzzes the crash journal's reader: any input either reads or throws std::runtime_error, no
// value read is non-finite, and every frame count is one a recording can reach.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "MemoryFile.h"
#include "recording/RecordingJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static reelwright::fuzz::MemoryFile file;
    reelwright::RecordingJournal::Contents contents;
    try {
        contents = reelwright::RecordingJournal::read(file.hold(data, size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (const auto& e : contents.events)
        if (!std::isfinite(e.time) || !std::isfinite(e.point.x) || !std::isfinite(e.point.y)) std::abort();
    for (const auto& p : contents.framePoints)
        if (p.frames < 1 || !std::isfinite(p.hostTime)) std::abort();
    if (!std::isfinite(contents.startedAt) || !std::isfinite(contents.scale)) std::abort();
    return 0;
}

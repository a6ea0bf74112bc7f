#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reelwright {

/// Small pictures of a movie at increasing times, for the timeline's clip lane: a plain value.
///
/// The pictures are opaque 8-bit BGRA, all `thumbWidth` x `thumbHeight`, stacked top to
/// bottom in `pixels` (picture i starts at row i * thumbHeight), one per entry of `times`.
struct Filmstrip {
    int thumbWidth = 0;
    int thumbHeight = 0;
    /// Seconds of the movie (its own times) each picture shows, increasing.
    std::vector<double> times;
    std::vector<std::uint8_t> pixels;

    std::size_t count() const { return times.size(); }
    bool empty() const { return times.empty(); }
    std::ptrdiff_t stride() const { return std::ptrdiff_t(thumbWidth) * 4; }
    /// The first byte of picture `index` (< count()).
    const std::uint8_t* thumb(std::size_t index) const {
        return pixels.data() + index * std::size_t(thumbHeight) * std::size_t(stride());
    }
    /// The picture showing `time`: the last one at or before it (the first one before all);
    /// 0 for an empty strip.
    std::size_t at(double time) const;

    friend bool operator==(const Filmstrip&, const Filmstrip&) = default;
};

}  // namespace reelwright

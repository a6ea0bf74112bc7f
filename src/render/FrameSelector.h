#pragma once

#include <functional>
#include <optional>

#include "compose/Image.h"
#include "media/MovieReader.h"

namespace reelwright {

/// Picks the source picture shown at an output time, the same way for the export, the
/// preview and `--preview-frame`: the latest picture whose time, counted from the first
/// picture's time, is at most t + 1 ms. The first picture is shown from time 0 whatever its
/// own time, and the last one is held after the movie's pictures end.
///
/// Pictures are pulled from `next` only as far as the asked time needs, so a caller walking
/// through increasing times decodes each picture once. Not thread-safe.
class FrameSelector {
public:
    /// Gives the next picture in presentation order, or nothing at the end.
    using Source = std::function<std::optional<VideoFrame>()>;

    explicit FrameSelector(Source next) : next_(std::move(next)) {}
    /// With the base time given (the movie's first picture's time) instead of taken from the
    /// first picture `next` gives: for a source that starts part way, after a seek.
    FrameSelector(Source next, double base) : next_(std::move(next)), base_(base), baseKnown_(true) {}
    /// The time of the picture `next` would give, when known without producing it (never
    /// later than that picture's own time), else nothing.
    using Peek = std::function<std::optional<double>()>;
    /// As above, asking `peek` before each further picture: a time the next picture can't
    /// show at needs no more of `next`, so a seek stops decoding at the picture it shows.
    FrameSelector(Source next, double base, Peek peek)
        : next_(std::move(next)), peek_(std::move(peek)), base_(base), baseKnown_(true) {}

    /// The picture for `time` seconds (times must not decrease from call to call);
    /// nullptr only when the movie has no picture at all. Valid until the next call.
    const VideoFrame* at(double time);

    /// How many pictures have been taken from the source so far.
    long taken() const { return taken_; }

private:
    Source next_;
    Peek peek_;
    std::optional<VideoFrame> current_;
    std::optional<VideoFrame> pending_;
    std::optional<double> ahead_;  // with `peek_`: the next picture's time, not pulled yet
    bool started_ = false;
    double base_ = 0;
    bool baseKnown_ = false;
    long taken_ = 0;
};

/// The picture as an image for the composer, sharing its pixels (no copy, no conversion).
Image imageOf(const VideoFrame& frame);

}  // namespace reelwright

/*
 * Advances through the source's pictures until the next one would be too late for the asked time,
 * keeping the latest that fits.
 */
#include "render/FrameSelector.h"

namespace reelwright {

namespace {
// Pictures a hair after the output time still count as on time: capture timestamps jitter.
constexpr double tolerance = 0.001;
}  // namespace

const VideoFrame* FrameSelector::at(double time) {
    if (!started_) {
        started_ = true;
        pending_ = next_();
        if (pending_ && !baseKnown_) base_ = pending_->time;
    }
    for (;;) {
        // A peeked time stands in for a picture not pulled yet. Once it is due the picture is
        // pulled, and its own time is still checked below, since the peek may be earlier.
        if (ahead_) {
            if (current_ && *ahead_ - base_ > time + tolerance) break;
            ahead_.reset();
            pending_ = next_();
        }
        if (!pending_) break;
        // With no current picture the first is taken whatever its time. With base 5.0, a picture
        // at 5.033 waits at time 0.02, because 0.033 exceeds 0.021.
        if (current_ && pending_->time - base_ > time + tolerance) break;
        current_ = std::move(pending_);
        ++taken_;
        if (peek_ && (ahead_ = peek_())) {
            pending_.reset();
            continue;
        }
        pending_ = next_();
    }
    return current_ ? &*current_ : nullptr;
}

Image imageOf(const VideoFrame& frame) {
    const AVFrame* f = frame.frame.get();
    if (frame.layout == VideoFrame::Layout::bgra)
        return Image::fromBGRA(f->data[0], frame.width, frame.height, f->linesize[0], frame.frame);
    return Image::fromYUV420(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2],
                             frame.width, frame.height, frame.bt709 ? YUVMatrix::bt709 : YUVMatrix::bt601,
                             frame.fullRange ? YUVRange::full : YUVRange::limited, frame.frame);
}

}  // namespace reelwright

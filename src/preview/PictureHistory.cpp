#include "preview/PictureHistory.h"

#include <algorithm>
#include <limits>

namespace reelwright {

namespace {

/// The selection rule's tolerance (FrameSelector): a picture this much after a time still counts.
constexpr double tolerance = 0.001;
/// At most this many bytes of pictures stay (8 pictures at 2880 x 1800, 20 at 1920 x 1080).
constexpr std::size_t budget = std::size_t(64) << 20;
/// Without a keyframe index, a time at most this far past what is decoded is read on to.
constexpr double readOnWithoutIndex = 1.0;
constexpr double never = -std::numeric_limits<double>::infinity();

std::size_t bytesOf(const VideoFrame& v) {
    const AVFrame* f = v.frame.get();
    if (!f) return 0;
    if (v.layout == VideoFrame::Layout::bgra) return std::size_t(f->linesize[0]) * std::size_t(v.height);
    const std::size_t chromaRows = std::size_t((v.height + 1) / 2);
    return std::size_t(f->linesize[0]) * std::size_t(v.height) +
           (std::size_t(f->linesize[1]) + std::size_t(f->linesize[2])) * chromaRows;
}

}  // namespace

PictureHistory::PictureHistory(DecodeAhead& decoder, int fps, std::function<bool()> changed)
    : decoder_(decoder),
      fps_(fps),
      changed_(std::move(changed)),
      base_(decoder.base()),
      keyframeTimes_(decoder.keyframes()) {
    if (const std::size_t bytes = decoder_.pictureBytes(); bytes > 0)
        capacity_ = std::min(mostPictures, budget / bytes + 1);
}

PictureHistory::Plan PictureHistory::plan(double time) const {
    const double edge = time + tolerance;
    if (!pictures_.empty()) {
        if (pictures_.front().time - base_ > edge) return {Way::reseek};
        std::size_t j = pictures_.size() - 1;
        while (j > 0 && pictures_[j].time - base_ > edge) --j;
        if (j + 1 < pictures_.size()) return {Way::replay, j};
        return readOnPays(time) ? Plan{Way::onward, j} : Plan{Way::reseek};
    }
    // Nothing taken from the stream yet: it hands out the picture for its target.
    if (time >= streamTarget_ && readOnPays(time)) return {Way::onward, 0};
    return {Way::reseek};
}

double PictureHistory::keyframeBefore(double time) const {
    const auto it = std::upper_bound(keyframeTimes_.begin(), keyframeTimes_.end(), time + tolerance);
    return it == keyframeTimes_.begin() ? never : *(it - 1);
}

bool PictureHistory::readOnPays(double time) const {
    const DecodeAhead::Frontier f = decoder_.frontier(stream_);
    if (f.ended) return true;
    double reached = std::max(f.time, streamKeyframe_);
    if (!pictures_.empty()) reached = std::max(reached, pictures_.back().time - base_);
    if (time + tolerance <= reached) return true;
    if (keyframeTimes_.empty()) return time - reached <= readOnWithoutIndex;
    // A seek would start at the keyframe before the picture; reading on pays while that
    // keyframe is already behind what is decoded (the same keyframe interval).
    return keyframeBefore(time) <= reached + 1e-6;
}

void PictureHistory::select(double time) {
    const Plan p = plan(time);
    if (p.way == Way::reseek) {
        pictures_.clear();
        pictureBytes_ = 0;
        afterPictures_.reset();
        // The decoder hands out only the pictures the history could keep, twice over (about
        // one a frame before `time`): a seek's run from its keyframe then wakes this thread a
        // few times, not once per picture, and a drag that goes back meanwhile still finds a
        // full history where it stops.
        stream_ = decoder_.restart(time, time - 2 * double(capacity_) / double(fps_));
        streamTarget_ = time;
        streamKeyframe_ = keyframeBefore(time);
        historyIndex_ = 0;
    } else {
        historyIndex_ = p.from;
    }
    interrupted_ = false;
    selector_.emplace([this] { return pull(); }, base_, [this] { return peek(); });
}

std::optional<VideoFrame> PictureHistory::pull() {
    if (historyIndex_ < pictures_.size()) return pictures_[historyIndex_++];
    if (interrupted_) return std::nullopt;
    std::optional<VideoFrame> out;
    std::optional<double> after;
    switch (decoder_.next(stream_, out, after, changed_)) {
    case DecodeAhead::Status::interrupted: interrupted_ = true; return std::nullopt;
    case DecodeAhead::Status::ended: return std::nullopt;
    case DecodeAhead::Status::picture: break;
    }
    pictureBytes_ += bytesOf(*out);
    pictures_.push_back(*out);
    afterPictures_ = after;
    while (pictures_.size() > 2 && (pictureBytes_ > budget || pictures_.size() > mostPictures)) {
        pictureBytes_ -= bytesOf(pictures_.front());
        pictures_.pop_front();
    }
    historyIndex_ = pictures_.size();
    return out;
}

std::optional<double> PictureHistory::peek() const {
    // The selector learns that the picture it holds is the one to show without the next
    // one decoded: at the end of a keyframe interval, that would be the next keyframe.
    if (historyIndex_ < pictures_.size()) return pictures_[historyIndex_].time;
    return pictures_.empty() ? std::nullopt : afterPictures_;
}

}  // namespace reelwright

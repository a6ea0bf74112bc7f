#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "preview/DecodeAhead.h"
#include "render/FrameSelector.h"

namespace reelwright {

/// The pictures last taken from the decoder and the way to the picture of a time: step
/// back among them without decoding (a backward drag, a pause that drops frames composed
/// ahead), read on in the decoder's stream while the time lies ahead within the keyframe
/// interval already decoded, or else restart the decoder at the keyframe before the time.
/// Keeps at most 64 MB of pictures and at most `mostPictures`, whatever the recording's length.
///
/// Times are seconds from the recording's start, as `FrameSelector` counts them. Owned by
/// the player's composer thread: not thread-safe. `decoder` must outlive it.
class PictureHistory {
public:
    /// Pictures kept at most, whatever their size.
    static constexpr std::size_t mostPictures = 120;

    /// `decoder` has its first picture (`DecodeAhead::waitForStart`); `fps` is the
    /// playback's frame rate. `changed` tells a wait for the decoder to give up; it may
    /// only read atomics (see `DecodeAhead::next`).
    PictureHistory(DecodeAhead& decoder, int fps, std::function<bool()> changed);
    PictureHistory(const PictureHistory&) = delete;
    PictureHistory& operator=(const PictureHistory&) = delete;

    /// Starts over for `time`: afterwards `at(t)` for t >= `time` gives the export's picture.
    void select(double time);
    /// The picture the selection rule shows at `time` (`FrameSelector::at`; times must not
    /// decrease since `select`). Not to be used when `interrupted()` afterwards.
    const VideoFrame* at(double time) { return selector_->at(time); }
    /// `changed` answered true while waiting for the decoder: select again to go on.
    bool interrupted() const { return interrupted_; }
    /// Whether `time` is reached from here without restarting the decoder.
    bool reachesWithoutSeek(double time) const { return plan(time).way != Way::reseek; }
    /// How many pictures it holds at most for this movie's picture size.
    std::size_t capacity() const { return capacity_; }

private:
    // Where the pictures come from: those kept (`pictures_`), then the decoder's stream.
    enum class Way { replay, onward, reseek };
    struct Plan {
        Way way;
        std::size_t from = 0;
    };
    Plan plan(double time) const;
    bool readOnPays(double time) const;
    double keyframeBefore(double time) const;
    std::optional<VideoFrame> pull();
    std::optional<double> peek() const;

    DecodeAhead& decoder_;
    const int fps_;
    const std::function<bool()> changed_;
    const double base_;                        // the first picture's own time (the selection rule's base)
    const std::vector<double> keyframeTimes_;  // from the decoder's index, may be empty
    std::size_t capacity_ = mostPictures;
    std::deque<VideoFrame> pictures_;
    std::size_t pictureBytes_ = 0;           // of `pictures_`
    std::optional<double> afterPictures_;    // the time of the stream's picture after pictures_.back()
    std::size_t historyIndex_ = 0;           // the next of `pictures_` to hand to the selector
    std::uint64_t stream_ = 0;               // the decoder's stream read
    double streamTarget_ = 0;                // the time it was restarted for
    double streamKeyframe_ = 0;              // the keyframe before that
    bool interrupted_ = false;
    std::optional<FrameSelector> selector_;
};

}  // namespace reelwright

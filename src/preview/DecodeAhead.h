#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "media/MovieReader.h"

namespace reelwright {

/// Decodes a movie on a thread of its own, a few pictures ahead of one consumer.
///
/// The consumer reads *streams*: the movie's pictures in order, from the first picture
/// (stream 0, started at once) or from the keyframe at or before a time (`restart`).
/// Only the latest stream is decoded; asking for a new one drops what was decoded for the
/// old one, so a burst of restarts costs one seek. Times given and returned here count
/// from the movie's first picture (`base()`), as the frame selection rule counts them.
///
/// The decoder spreads each picture's slices over the cores (`MovieReader::Threads::slices`):
/// a picture is handed out as soon as it is decoded, so a seek waits for no pipeline.
class DecodeAhead {
public:
    /// What `next` found.
    enum class Status { picture, ended, interrupted };

    /// Opens the movie (throws `MediaError` or `RenderError` as `MovieReader` does) and starts
    /// decoding stream 0. `ahead` pictures at most wait for the consumer.
    DecodeAhead(const std::filesystem::path& movie, std::size_t ahead);
    /// Stops the thread; it finishes at most the picture it is decoding.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    /// Waits until the first picture is decoded: true with `base()` and `keyframes()` known,
    /// false when the movie has no picture or `interrupted` returned true (see `next`).
    bool waitForStart(const std::function<bool()>& interrupted);
    /// The first picture's own time (seconds, the file's).
    double base() const { return base_; }
    /// The keyframes the file's index lists, counted from the first picture; may be empty.
    const std::vector<double>& keyframes() const { return keyframes_; }

    /// Starts a new stream at the last keyframe at or before `time`; its first picture is
    /// never later than the picture the selection rule shows at `time` (the decoder goes
    /// back to the movie's start when the file's index says otherwise). Returns its number.
    /// Pictures that the selection rule shows at no time from `keepFrom` on (the next
    /// picture, as the packets tell, is at or before it) are decoded but not handed out:
    /// the consumer is not woken for each picture of a seek's run from its keyframe.
    std::uint64_t restart(double time, double keepFrom = -std::numeric_limits<double>::infinity());

    /// The next picture of `stream`, waiting for it. `ended` at the end of the movie (or
    /// of what can be decoded of it) and for a stream replaced by a newer one;
    /// `interrupted` when `interrupted()` is true while waiting: it is checked under this
    /// object's lock, so it may only read atomics; call `wake()` after making it true.
    /// With a picture, `after` is the time of the picture that follows it (the file's, as
    /// `VideoFrame::time`; never later than that picture's) when the file's packets tell it
    /// without decoding (`MovieReader::nextTime`), else nothing.
    Status next(std::uint64_t stream, std::optional<VideoFrame>& out, std::optional<double>& after,
                const std::function<bool()>& interrupted);
    /// Makes a consumer waiting in `next` or `waitForStart` check its `interrupted` again.
    void wake();

    /// How many pictures at most wait for the consumer from now on (at least 1).
    void setAhead(std::size_t ahead);

    /// Has the decoder's picture pool grow to `pictures` pictures (`MovieReader::reserve`)
    /// while the decoder would otherwise wait for the consumer, so that playing, which holds
    /// that many at once, maps no fresh memory. A picture at a time: a new stream waits for
    /// at most one. 0 stops the growing (decoding grows the pool as it needs); the pool never
    /// shrinks, so asking again for what it held once costs nothing.
    void reserve(std::size_t pictures);
    /// The bytes of one decoded picture (4:2:0 of the movie's size), once started.
    std::size_t pictureBytes() const;

    /// How far `stream` has been decoded: the latest picture's time (or -infinity), and
    /// whether the stream reached the end of the movie.
    struct Frontier {
        double time;
        bool ended;
    };
    Frontier frontier(std::uint64_t stream) const;

    /// Pictures decoded so far, including those dropped by restarts.
    std::int64_t decoded() const { return decoded_.load(std::memory_order_relaxed); }
    /// The error that ended decoding early, if any (a damaged file ends quietly instead).
    std::exception_ptr error() const;

private:
    void run(std::stop_token stop);
    void position(double time);
    void resetPool();

    MovieReader::Threads threads_ = MovieReader::Threads::slices;
    std::filesystem::path movie_;
    std::optional<MovieReader> reader_;  // the decoding thread's, after construction
    std::size_t ahead_;
    std::atomic<std::int64_t> decoded_{0};

    mutable std::mutex mutex_;
    std::condition_variable ready_;  // for the consumer
    std::condition_variable work_;   // for the decoding thread
    bool started_ = false;           // base_ and keyframes_ are set (or the movie has no picture)
    bool empty_ = false;             // no picture at all
    double base_ = 0;
    std::vector<double> keyframes_;
    struct Decoded {
        VideoFrame picture;
        std::optional<double> after;
    };
    std::deque<Decoded> queue_;      // pictures of stream_
    std::uint64_t stream_ = 0;       // the stream being decoded
    std::uint64_t requested_ = 0;    // the stream asked for
    double requestedTime_ = 0;
    double requestedKeepFrom_ = 0;
    double keepFrom_ = 0;            // of stream_
    bool ended_ = false;             // stream_ reached the end
    double frontier_ = 0;
    bool stopping_ = false;
    std::size_t reserve_ = 0;        // pictures the pool should hold
    std::size_t pooled_ = 0;         // pictures it is known to hold
    bool reserving_ = false;         // `reserve_` changed: the decoding thread has work
    std::size_t pictureBytes_ = 0;
    std::exception_ptr error_;
    std::jthread thread_;            // last: starts after everything above exists
};

}  // namespace reelwright

#include "preview/DecodeAhead.h"

#include <cmath>
#include <limits>

namespace reelwright {

namespace {
/// The selection rule's tolerance (FrameSelector): a picture this much after a time still counts.
constexpr double tolerance = 0.001;
constexpr double never = -std::numeric_limits<double>::infinity();
}  // namespace

DecodeAhead::DecodeAhead(const std::filesystem::path& movie, std::size_t ahead)
    : movie_(movie), ahead_(std::max<std::size_t>(1, ahead)) {
    reader_.emplace(movie_, threads_);
    frontier_ = never;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

DecodeAhead::~DecodeAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    work_.notify_all();
    ready_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool DecodeAhead::waitForStart(const std::function<bool()>& interrupted) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return started_ || stopping_ || interrupted(); });
    return started_ && !empty_;
}

std::uint64_t DecodeAhead::restart(double time, double keepFrom) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = ++requested_;
        requestedTime_ = time;
        requestedKeepFrom_ = keepFrom;
        queue_.clear();  // the old stream's pictures go at once, not when the thread gets to it
    }
    work_.notify_all();
    return id;
}

DecodeAhead::Status DecodeAhead::next(std::uint64_t stream, std::optional<VideoFrame>& out,
                                      std::optional<double>& after, const std::function<bool()>& interrupted) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_ || requested_ != stream) return Status::ended;
        if (stream_ == stream && started_) {
            if (!queue_.empty()) {
                out = std::move(queue_.front().picture);
                after = queue_.front().after;
                queue_.pop_front();
                lock.unlock();
                work_.notify_all();
                return Status::picture;
            }
            if (ended_) return Status::ended;
        }
        if (interrupted()) return Status::interrupted;
        ready_.wait(lock);
    }
}

void DecodeAhead::wake() {
    { std::lock_guard lock(mutex_); }
    ready_.notify_all();
}

void DecodeAhead::setAhead(std::size_t ahead) {
    {
        std::lock_guard lock(mutex_);
        if (ahead_ == std::max<std::size_t>(1, ahead)) return;
        ahead_ = std::max<std::size_t>(1, ahead);
    }
    work_.notify_all();
}

void DecodeAhead::reserve(std::size_t pictures) {
    {
        std::lock_guard lock(mutex_);
        if (pictures == reserve_) return;
        reserve_ = pictures;
        reserving_ = true;
    }
    work_.notify_all();
}

std::size_t DecodeAhead::pictureBytes() const {
    std::lock_guard lock(mutex_);
    return pictureBytes_;
}

DecodeAhead::Frontier DecodeAhead::frontier(std::uint64_t stream) const {
    std::lock_guard lock(mutex_);
    if (stream != stream_ || stream != requested_) return {never, false};
    return {frontier_, ended_};
}

std::exception_ptr DecodeAhead::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void DecodeAhead::position(double time) {
    // The reader goes back to the keyframe at or before the picture shown at `time`; a file
    // that can't seek is read again from its start.
    if (!reader_->seek(base_ + time + tolerance)) {
        reader_.emplace(movie_, threads_);
        resetPool();
    }
}

void DecodeAhead::resetPool() {
    // A new reader has a new, empty pool.
    std::lock_guard lock(mutex_);
    pooled_ = 0;
    reserving_ = reserve_ > 0;
}

void DecodeAhead::run(std::stop_token stop) {
    // Stream 0 from the first picture, which also gives the base and the index.
    std::optional<VideoFrame> first;
    std::optional<double> firstAfter;
    std::exception_ptr failure;
    try {
        first = reader_->next();
        if (first) firstAfter = reader_->nextTime();
        decoded_.fetch_add(first ? 1 : 0, std::memory_order_relaxed);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        error_ = failure;
        if (first) {
            base_ = first->time;
            pictureBytes_ = std::size_t(first->width) * std::size_t(first->height) * 3 / 2;
            for (double k : reader_->keyframeTimes()) keyframes_.push_back(k - base_);
            frontier_ = 0;
            if (requested_ == 0) queue_.push_back({std::move(*first), firstAfter});
        } else {
            empty_ = true;
            ended_ = true;
        }
    }
    ready_.notify_all();
    if (empty_) {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stopping_ || stop.stop_requested(); });
        return;
    }

    // For a fresh stream: the latest time its first picture may have, beyond which the
    // seek landed too late (an index that does not match the pictures).
    double check = 0;
    bool checking = false;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] {
                return stopping_ || stop.stop_requested() || requested_ != stream_ || (!ended_ && queue_.size() < ahead_) ||
                       reserving_;
            });
            if (stopping_ || stop.stop_requested()) return;
            if (requested_ != stream_) {
                stream_ = requested_;
                queue_.clear();
                ended_ = false;
                frontier_ = never;
                keepFrom_ = requestedKeepFrom_;
                const double time = requestedTime_;
                lock.unlock();
                try {
                    position(time);
                    check = time + tolerance;
                    checking = true;
                } catch (...) {
                    lock.lock();
                    error_ = std::current_exception();
                    ended_ = true;
                    lock.unlock();
                    ready_.notify_all();
                }
                continue;
            }
            if (reserving_ && (ended_ || queue_.size() >= ahead_)) {
                // Nothing to decode for now: one more picture for the pool (none: let go of
                // what the growing holds).
                const std::size_t pictures = reserve_ > pooled_ ? reserve_ : 0;
                lock.unlock();
                bool done = true;
                try {
                    done = reader_->reserve(pictures);
                } catch (...) {
                    // Only a speed-up: decoding allocates as it goes instead.
                }
                lock.lock();
                if (done) pooled_ = std::max(pooled_, pictures);
                if (done && (pictures == reserve_ || pictures == 0)) reserving_ = false;
                continue;
            }
        }
        std::optional<VideoFrame> picture;
        std::optional<double> after;
        try {
            picture = reader_->next();
            if (picture) decoded_.fetch_add(1, std::memory_order_relaxed);
            if (picture && checking && picture->time - base_ > check) {
                // Landed past the wanted picture: read the movie from its start instead.
                reader_.emplace(movie_, threads_);
                resetPool();
                checking = false;
                continue;
            }
            checking = false;
            // The next packet's time, read now, spares a seek decoding one picture more.
            if (picture) after = reader_->nextTime();
        } catch (...) {
            std::lock_guard lock(mutex_);
            error_ = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            if (requested_ != stream_ || stopping_) continue;  // asked for another meanwhile
            if (picture) {
                frontier_ = picture->time - base_;
                if (after && *after - base_ <= keepFrom_) continue;  // never shown from keepFrom on
                queue_.push_back({std::move(*picture), after});
            } else {
                ended_ = true;  // the end, or what could be decoded of the movie
            }
        }
        ready_.notify_all();
    }
}

}  // namespace reelwright

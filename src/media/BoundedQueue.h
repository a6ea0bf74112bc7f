#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace reelwright {

/// A first-in first-out hand-over between two threads with a fixed capacity, so a fast
/// producer waits for a slow consumer instead of piling up pictures in memory.
///
/// `close()` ends the hand-over: waiting producers and consumers return at once, and
/// `pop` gives nothing once the queue is closed and empty. Thread-safe.
template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

    /// Waits for room; false when the queue was closed (the item is dropped).
    bool push(T item) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }

    /// Waits for an item; nothing once the queue is closed and drained, or when `abandon`ed.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return abandoned_ || closed_ || !items_.empty(); });
        if (abandoned_ || items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        room_.notify_one();
        return item;
    }

    /// No more items will come; what is queued can still be taken.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
        room_.notify_all();
    }

    /// Stops both sides at once and drops what is queued.
    void abandon() {
        std::lock_guard lock(mutex_);
        closed_ = abandoned_ = true;
        items_.clear();
        ready_.notify_all();
        room_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<T> items_;
    std::size_t capacity_;
    bool closed_ = false;
    bool abandoned_ = false;
};

}  // namespace reelwright

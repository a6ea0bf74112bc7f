#include "compose/PixelPool.h"

#include <iterator>

namespace reelwright {

PixelPool& PixelPool::shared() {
    static PixelPool& pool = *new PixelPool;  // never destroyed: pictures may be let go during static destruction
    return pool;
}

std::shared_ptr<std::uint8_t> PixelPool::take(std::size_t bytes) {
    Buffer buffer;
    {
        std::lock_guard lock(mutex_);
        // The smallest that fits, and not twice the size: a small level must not hold a
        // frame's worth of memory that a frame will then map afresh. Of equals, the most
        // recently returned, whose pages are the likeliest still in the cache.
        auto best = waiting_.rend();
        for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it)
            if (it->bytes >= bytes && it->bytes / 2 < bytes && (best == waiting_.rend() || it->bytes < best->bytes))
                best = it;
        if (best != waiting_.rend()) {
            buffer = std::move(*best);
            waitingBytes_ -= buffer.bytes;
            waiting_.erase(std::next(best).base());
        }
    }
    if (!buffer.memory) buffer = Buffer{std::make_unique_for_overwrite<std::uint8_t[]>(bytes), bytes};
    const std::size_t size = buffer.bytes;
    return std::shared_ptr<std::uint8_t>(buffer.memory.release(), [this, size](std::uint8_t* p) {
        give(Buffer{std::unique_ptr<std::uint8_t[]>(p), size});
    });
}

void PixelPool::give(Buffer buffer) {
    if (buffer.bytes > maxWaitingBytes) return;
    std::lock_guard lock(mutex_);
    while (!waiting_.empty() && (waiting_.size() >= maxWaiting || waitingBytes_ + buffer.bytes > maxWaitingBytes)) {
        waitingBytes_ -= waiting_.front().bytes;
        waiting_.pop_front();
    }
    waitingBytes_ += buffer.bytes;
    waiting_.push_back(std::move(buffer));
}

std::size_t PixelPool::waitingCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::size_t PixelPool::waitingBytes() const {
    std::lock_guard lock(mutex_);
    return waitingBytes_;
}

}  // namespace reelwright

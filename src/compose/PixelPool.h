#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace reelwright {

/// Pixel memory for pictures that come and go many times a second: the preview's composed
/// frames and the mip levels and conversions of decoded pictures. A buffer comes back when
/// its last holder lets go (a viewer may keep one long after) and is handed out again for a
/// picture of about its size, so a stream of pictures maps no fresh memory. What waits
/// unused is bounded in count and bytes; the least recently returned goes first, so sizes
/// no longer asked for (a resized preview) age out.
///
/// Thread-safe. Its buffers must be let go before it is destroyed; the shared pool never is.
class PixelPool {
public:
    /// The pool every picture of the process draws from.
    static PixelPool& shared();

    PixelPool() = default;
    PixelPool(const PixelPool&) = delete;
    PixelPool& operator=(const PixelPool&) = delete;

    /// At least `bytes` of uninitialised memory.
    std::shared_ptr<std::uint8_t> take(std::size_t bytes);

    /// Buffers waiting to be handed out again, and their bytes: for tests.
    std::size_t waitingCount() const;
    std::size_t waitingBytes() const;

    static constexpr std::size_t maxWaiting = 12;
    static constexpr std::size_t maxWaitingBytes = std::size_t(192) << 20;

private:
    struct Buffer {
        std::unique_ptr<std::uint8_t[]> memory;
        std::size_t bytes = 0;
    };
    void give(Buffer buffer);

    mutable std::mutex mutex_;
    std::deque<Buffer> waiting_;  // oldest first
    std::size_t waitingBytes_ = 0;
};

}  // namespace reelwright

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/MonitorLayout.h"

namespace reelwright {

class XcbConnection;

/// Copies one rectangle of the root window into numbered frame buffers, 32-bit
/// BGRX rows, through MIT-SHM shared memory when the server offers it and plain
/// image requests otherwise. The server's image never holds the pointer.
///
/// Owned by the capture thread: not thread-safe. The connection must outlive it.
/// A buffer's pixels may be read by another thread while no grab targets it.
class ScreenGrabber {
public:
    /// Prepares `buffers` buffers for `area` (within the root). Throws
    /// std::runtime_error when the screen's pixel format is not 32-bit true colour.
    ScreenGrabber(XcbConnection& connection, PixelRect area, int buffers,
                  bool allowSharedMemory = true);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    const PixelRect& area() const { return area_; }
    int bufferCount() const { return static_cast<int>(buffers_.size()); }
    bool usesSharedMemory() const { return shared_; }
    std::ptrdiff_t stride() const { return std::ptrdiff_t(area_.width) * 4; }
    std::uint8_t* pixels(int buffer) const { return buffers_[buffer].data; }

    /// Fills a buffer with the area's current pixels. False when the server refused
    /// (the area no longer lies on the screen) or the connection broke.
    bool grab(int buffer);

private:
    struct Buffer {
        std::uint8_t* data = nullptr;
        int shmId = -1;
        std::uint32_t segment = 0;            // xcb_shm_seg_t when shared
        std::unique_ptr<std::uint8_t[]> heap;  // when not shared
    };
    bool attachShared(int buffers);
    void releaseShared();

    XcbConnection& connection_;
    PixelRect area_;
    bool shared_ = false;
    std::vector<Buffer> buffers_;
};

}  // namespace reelwright

#pragma once

#include "media/AVHandles.h"

namespace reelwright {

/// Pool of 4:2:0 pictures of one size whose planes start on cache lines. Thread-safe; the
/// pool lives until its last picture is freed, so pictures may outlive it.
class PicturePool {
public:
    PicturePool(int width, int height);  ///< even, > 0; throws `MediaError` when out of memory
    ~PicturePool();
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    /// A BT.709 limited-range picture; throws `MediaError` when out of memory.
    av::FramePtr get() const;

private:
    int width_, height_;
    AVBufferPool* pools_[3] = {};
};

}  // namespace reelwright

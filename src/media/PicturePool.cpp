#include "media/PicturePool.h"

#include <cstdint>

#include "media/MediaError.h"

namespace reelwright {

namespace {

constexpr int planeAlign = 64;  // rows start on cache lines so SIMD loads stay aligned

int alignUp(int v) { return (v + planeAlign - 1) / planeAlign * planeAlign; }

}  // namespace

PicturePool::PicturePool(int width, int height) : width_(width), height_(height) {
    const int strides[3] = {alignUp(width), alignUp(width / 2), alignUp(width / 2)};
    const int rows[3] = {height, height / 2, height / 2};
    for (int p = 0; p < 3; ++p) {
        pools_[p] = av_buffer_pool_init(std::size_t(strides[p]) * rows[p] + planeAlign, nullptr);
        if (!pools_[p]) {
            for (AVBufferPool*& pool : pools_) av_buffer_pool_uninit(&pool);
            throw MediaError("Cannot write movie: out of memory");
        }
    }
}

PicturePool::~PicturePool() {
    // Each pool frees itself once the last of its buffers comes back.
    for (AVBufferPool*& pool : pools_) av_buffer_pool_uninit(&pool);
}

av::FramePtr PicturePool::get() const {
    av::FramePtr f(av_frame_alloc());
    if (!f) throw MediaError("Cannot write movie: out of memory");
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width_;
    f->height = height_;
    f->color_primaries = AVCOL_PRI_BT709;
    f->color_trc = AVCOL_TRC_BT709;
    f->colorspace = AVCOL_SPC_BT709;
    f->color_range = AVCOL_RANGE_MPEG;
    const int strides[3] = {alignUp(width_), alignUp(width_ / 2), alignUp(width_ / 2)};
    for (int p = 0; p < 3; ++p) {
        f->buf[p] = av_buffer_pool_get(pools_[p]);
        if (!f->buf[p]) throw MediaError("Cannot write movie: could not allocate frame");
        // Pool buffers are only aligned as malloc aligns; start the plane on a cache line.
        std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(f->buf[p]->data);
        f->data[p] = f->buf[p]->data + (planeAlign - addr % planeAlign) % planeAlign;
        f->linesize[p] = strides[p];
    }
    return f;
}

}  // namespace reelwright

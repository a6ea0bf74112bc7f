/*
 * Composes one picture into pooled BGRA memory by one of two routes, then wraps the pixels with
 * their time, index and size in a new frame. The composer decides the route for each picture:
 * integer planes followed by a conversion, or float rendering straight to BGRA. Only the pixels go
 * into the frame; the planes are scratch space that the next planar call overwrites.
 */
#include "preview/PreviewPainter.h"

#include "compose/FrameComposer.h"
#include "compose/ImageRender.h"
#include "compose/PixelPool.h"
#include "preview/PreviewConversion.h"
#include "render/FrameSelector.h"

namespace reelwright {

PreviewPainter::PreviewPainter() = default;

PreviewPainter::~PreviewPainter() = default;

std::shared_ptr<const PreviewFrame> PreviewPainter::paint(const FrameComposer& c, std::uint64_t generation,
                                                          const VideoFrame& source, double time, std::int64_t index) {
    const IntRect canvas = c.canvas();
    const int W = int(canvas.width), H = int(canvas.height);
    const std::ptrdiff_t stride = std::ptrdiff_t(W) * 4;
    std::shared_ptr<std::uint8_t> pixels = PixelPool::shared().take(std::size_t(stride) * std::size_t(H));
    const Image image = imageOf(source);
    if (c.composesPlanar(image)) {
        // The integer plane path, then a conversion: several times faster than the float
        // path to BGRA wherever it applies (bench: 2880 x 1800 at 1280, 6 sub-frames).
        const std::size_t luma = std::size_t(W) * std::size_t(H), chroma = std::size_t(W / 2) * std::size_t(H / 2);
        // One buffer holds Y, then U, then V: 1280 x 720 needs 921600 + 2 x 230400 = 1382400
        // bytes. It stays with the painter, so frames of the same size don't allocate it again.
        planes_.resize(luma + 2 * chroma);
        YUVTarget target{{planes_.data(), planes_.data() + luma, planes_.data() + luma + chroma}, {W, W / 2, W / 2}};
        c.renderYUV420(image, time, target);
        YUVPlanes yuv;
        for (int p = 0; p < 3; ++p) yuv.data[p] = target.data[p], yuv.stride[p] = target.stride[p];
        yuv.width = W;
        yuv.height = H;
        yuv420ToBGRA(yuv, pixels.get(), stride);
    } else {
        renderBGRA(c.frame(image, time), canvas, pixels.get(), stride);
    }
    auto frame = std::make_shared<PreviewFrame>();
    frame->time = time;
    frame->index = index;
    frame->width = W;
    frame->height = H;
    frame->stride = stride;
    // Counts up before use, so the first frame has serial 1 and two frames of one painter differ
    // even at the same time and index.
    frame->serial = ++serials_;
    frame->composerGeneration = generation;
    frame->pixels = std::move(pixels);
    return frame;
}

}  // namespace reelwright

#pragma once

#include <cstdint>
#include <filesystem>

#include "compose/Geometry.h"
#include "compose/Image.h"

namespace reelwright {

/// How a render is scheduled. The pixels never depend on it; tests use it to
/// check exactly that.
struct RenderSchedule {
    int bandHeight = 0;  ///< rows per band; 0 chooses by width (about 16K pixels per band)
    int threads = 0;     ///< bands in flight at once; 0 uses every core
};

/// Renders `image` over `area` (image space, origin bottom-left) into
/// caller-owned premultiplied 8-bit sRGB BGRA, row 0 = the top row of `area`.
/// `pixels` is borrowed for the call and needs `area.height` rows of `stride`
/// bytes. Evaluated in parallel bands of rows on a process-wide pool (one
/// thread per core; the calling thread works too); any number of renders may
/// run at once from different threads. What several bands share (mip levels,
/// blurs, a YUV frame's conversion) is made once before the bands, spread
/// over the pool. Per-thread scratch memory is kept between renders, so a
/// stream of frames allocates no pixel memory after the first.
void renderBGRA(const Image& image, const IntRect& area, std::uint8_t* pixels, std::ptrdiff_t stride,
                const RenderSchedule& schedule = {});

/// Renders `image` over `area` into 8-bit YUV 4:2:0 planes, BT.709 matrix,
/// limited range, as libx264 takes it (pass an AVFrame's data and linesize).
/// Chroma is the average of each 2 x 2 block. Transparent parts come out as
/// black (premultiplied colour over black). Same threading as `renderBGRA`;
/// the planes are borrowed for the call. Odd sizes round the chroma up.
void renderYUV420(const Image& image, const IntRect& area, std::uint8_t* y, std::ptrdiff_t strideY,
                  std::uint8_t* u, std::ptrdiff_t strideU, std::uint8_t* v, std::ptrdiff_t strideV,
                  const RenderSchedule& schedule = {});

/// Renders `image` over `area` once and returns the result as a new bitmap
/// image placed at `area` (for parts that stay the same from frame to frame).
Image renderToBitmap(const Image& image, const IntRect& area);

/// Writes premultiplied BGRA 8-bit pixels (row 0 at the top) as a PNG file
/// through libpng, replacing an existing file. Throws std::runtime_error naming
/// the file and the cause on failure. `bgra` is borrowed for the call.
void writePNG(const std::filesystem::path& path, const std::uint8_t* bgra, int width, int height,
              std::ptrdiff_t stride);

}  // namespace reelwright

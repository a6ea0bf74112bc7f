// Fuzzes the picture loader (PNG, JPEG with EXIF orientation) through Image::fromFile, then
// renders what it gives so that every pixel the image claims is read.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MemoryFile.h"
#include "compose/Image.h"
#include "compose/ImageRender.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static reelwright::fuzz::MemoryFile file;
    const auto image = reelwright::Image::fromFile(file.hold(data, size));
    if (!image) return 0;
    const reelwright::Rect extent = image->extent();
    if (extent.isEmpty()) std::abort();  // a decoded picture always has pixels
    // Rendering is per pixel in floats: only small pictures, to keep the run fast.
    const auto w = std::int64_t(extent.width), h = std::int64_t(extent.height);
    if (w * h > 256 * 256) return 0;
    std::vector<std::uint8_t> pixels(std::size_t(w * h * 4));
    reelwright::renderBGRA(*image, reelwright::IntRect{0, 0, w, h}, pixels.data(), std::ptrdiff_t(w * 4));
    return 0;
}

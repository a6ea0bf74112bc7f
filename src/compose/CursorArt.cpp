/*
 * Makes the pointer picture, either from the cursor theme or from a built-in outline. Both ways
 * end in a pixel buffer of the same scale, handed to an Image together with its size and hot spot
 * in points. The theme's way falls back to the outline when it finds no usable picture. The
 * outline is drawn from each pixel's distance to its edges, which gives smooth borders without
 * supersampling.
 */
#include "compose/CursorArt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xcursor/Xcursor.h>

#include "compose/ImageRender.h"

namespace reelwright {

namespace {

/// The arrow's outline in points from the top-left corner, y down.
constexpr std::array<Point, 7> arrow{{{4, 4}, {4, 20}, {8, 16}, {11, 22}, {13.5, 21}, {10.5, 15}, {16, 15}}};
constexpr double strokeWidth = 1.5;

/// Pixel size of a picture of `points` at 8 pixels per point, truncated.
int pixelsFor(double points) { return int(std::clamp(points * CursorArt::pictureScale, 1.0, 4096.0)); }

// Projects p onto the line through a and b and clamps to the segment, so beyond an end the
// distance is to that end point. A segment of no length counts as the point a.
double segmentDistance(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Even-odd test: each edge crossed by a ray going right from p flips the result. The first
// condition also skips horizontal edges, which would divide by zero.
bool inside(Point p) {
    bool in = false;
    for (std::size_t i = 0, j = arrow.size() - 1; i < arrow.size(); j = i++) {
        const Point a = arrow[i], b = arrow[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

Image pictureOf(std::vector<std::uint8_t> pixels, int width, int height) {
    auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(pixels));
    // Taken before the owner is moved: moving the shared pointer leaves the vector's storage where
    // it is.
    const std::uint8_t* data = owner->data();
    return Image::fromBGRA(data, width, height, std::ptrdiff_t(width) * 4, std::move(owner));
}

}  // namespace

void drawFallbackArrow(std::uint8_t* pixels, int pixelWidth, int pixelHeight, std::ptrdiff_t stride, Size size,
                       double scale) {
    if (!pixels || pixelWidth <= 0 || pixelHeight <= 0 || !(scale > 0)) return;
    // The picture's top lies this many pixels below the first row (0 when the
    // height in points times the scale is whole).
    const double top = pixelHeight - scale * size.height;
    // The stroke is centred on the outline, half on each side: 6 pixels at scale 8.
    const double halfStroke = strokeWidth * 0.5 * scale;
    for (int row = 0; row < pixelHeight; ++row) {
        std::uint8_t* out = pixels + row * stride;
        for (int col = 0; col < pixelWidth; ++col) {
            // Samples the pixel's centre, converted to points. A height of 23.1 points at scale 8
            // is 184.8 pixels, truncated to 184 rows, so top is -0.8 and the arrow shifts up by
            // that much.
            const Point p{(col + 0.5) / scale, (row + 0.5 - top) / scale};
            double dist = 1e9;
            for (std::size_t i = 0; i < arrow.size(); ++i)
                dist = std::min(dist, segmentDistance(p, arrow[i], arrow[(i + 1) % arrow.size()]));
            dist *= scale;  // pixels
            // Positive inside the outline, negative outside, so the fill fades over one pixel
            // centred on the edge.
            const double signedDist = inside(p) ? dist : -dist;
            const double fill = std::clamp(0.5 + signedDist, 0.0, 1.0);
            // Distance to the outline gives round joins for free.
            const double stroke = std::clamp(halfStroke + 0.5 - dist, 0.0, 1.0);
            const double white = stroke;
            // The stroke lies over the fill. The fill is black and adds only to alpha, so the
            // premultiplied colour is the stroke's coverage alone.
            const double alpha = stroke + fill * (1 - stroke);
            const auto byte = [](double v) { return std::uint8_t(std::lround(v * 255)); };
            out[col * 4 + 0] = out[col * 4 + 1] = out[col * 4 + 2] = byte(white);
            out[col * 4 + 3] = byte(alpha);
        }
    }
}

CursorArt CursorArt::fallback(Size size) {
    // Written as negated comparisons so that NaN fails them too.
    if (!(size.width >= 1) || !(size.height >= 1) || !std::isfinite(size.width) || !std::isfinite(size.height))
        size = fallbackSize;
    const int w = pixelsFor(size.width), h = pixelsFor(size.height);
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    drawFallbackArrow(pixels.data(), w, h, std::ptrdiff_t(w) * 4, size);
    return {pictureOf(std::move(pixels), w, h), size, fallbackHotSpot};
}

CursorArt CursorArt::system() {
    const char* themeEnv = std::getenv("XCURSOR_THEME");
    const std::string theme = themeEnv && *themeEnv ? themeEnv : "default";
    // Asking for a huge size yields the largest the theme has.
    XcursorImages* images = nullptr;
    // The second name is tried only when the first yields no picture.
    for (const char* name : {"left_ptr", "default"})
        if ((images = XcursorLibraryLoadImages(name, theme.c_str(), 4096)) && images->nimage > 0) break;
    if (!images || images->nimage <= 0) {
        if (images) XcursorImagesDestroy(images);
        return fallback();
    }
    // Frees the images on every return below; im points into them.
    std::unique_ptr<XcursorImages, decltype(&XcursorImagesDestroy)> owner(images, &XcursorImagesDestroy);
    // An animated cursor has several images; its first frame stands for it.
    const XcursorImage& im = *images->images[0];
    if (im.width == 0 || im.height == 0 || im.size == 0) return fallback();
    // Nominal size 24 (or XCURSOR_SIZE) is the cursor at one pixel per point.
    double base = 24;
    // atof gives 0 for text that is no number, which keeps 24.
    if (const char* s = std::getenv("XCURSOR_SIZE"); s && std::atof(s) > 0) base = std::atof(s);
    // With base 24, a picture of nominal size 96 has 0.25 points per pixel, so 96 pixels across
    // become 24 points and later 192 pixels. The hot spot uses the same factor and stays on the
    // same spot of the picture.
    const double pointsPerPixel = base / im.size;
    const Size size{im.width * pointsPerPixel, im.height * pointsPerPixel};
    const Point hot{im.xhot * pointsPerPixel, im.yhot * pointsPerPixel};
    // Xcursor pixels are premultiplied ARGB words: BGRA bytes on little-endian machines.
    std::vector<std::uint8_t> argb(std::size_t(im.width) * im.height * 4);
    for (std::size_t i = 0; i < std::size_t(im.width) * im.height; ++i) {
        const XcursorPixel p = im.pixels[i];
        // Shifting the word puts blue first whatever the machine's byte order.
        argb[i * 4 + 0] = std::uint8_t(p);
        argb[i * 4 + 1] = std::uint8_t(p >> 8);
        argb[i * 4 + 2] = std::uint8_t(p >> 16);
        argb[i * 4 + 3] = std::uint8_t(p >> 24);
    }
    const Image source = pictureOf(std::move(argb), int(im.width), int(im.height));
    const int w = pixelsFor(size.width), h = pixelsFor(size.height);
    // Factors come from the truncated pixel sizes, one per axis, so that the scaled picture fills
    // the w by h buffer.
    const Image scaled = source.scaled(double(w) / im.width, double(h) / im.height);
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    renderBGRA(scaled, {0, 0, w, h}, pixels.data(), std::ptrdiff_t(w) * 4);
    return {pictureOf(std::move(pixels), w, h), size, hot};
}

}  // namespace reelwright

#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "compose/Geometry.h"
#include "compose/YUVPlanes.h"

namespace reelwright {

namespace imaging { struct Node; }

/// A colour with straight (not premultiplied) components in 0...1, sRGB-encoded.
struct Color {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
    friend bool operator==(const Color&, const Color&) = default;
};

/// A lazily evaluated image recipe: a small immutable tree of operations that
/// is turned into pixels only when rendered (see ImageRender.h).
///
/// Copies share the recipe; every operation returns a new image and leaves
/// its inputs alone, so images may be built and shared on any thread.
/// Coordinates are pixels with the origin at the bottom-left, y up. Colour is
/// premultiplied throughout. The working colour space is sRGB-encoded values
/// held as 32-bit floats: sources and both outputs (BGRA and the encoder's
/// YUV, which is defined on gamma-encoded RGB) are sRGB, so no transfer curve
/// is applied per pixel per layer, and floats keep 16 averaged motion-blur
/// sub-frames free of banding and of the darkening that 8-bit rounding of each
/// 1/16-weighted layer would cause.
///
/// Nested transforms, crops and alpha scales fold into one node when built;
/// a transformed bitmap is sampled straight from its pixels (bilinear, with a
/// box-filtered mip level whenever the scale falls below 0.5).
///
/// An image made with no arguments, or from bad arguments, is empty: it has an
/// empty extent and renders as transparent.
class Image {
public:
    /// The empty image.
    Image();

    // ---- sources ----------------------------------------------------------

    /// Copies a premultiplied BGRA 8-bit buffer; row 0 is the top row.
    /// Extent (0, 0, width, height).
    static Image fromBGRA(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride);
    /// Borrows a premultiplied BGRA buffer without copying; `owner` keeps the
    /// memory alive for as long as any image refers to it, and the pixels must
    /// not change meanwhile.
    static Image fromBGRA(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride,
                          std::shared_ptr<const void> owner);
    /// Borrows planar YUV 4:2:0 planes (chroma planes of (width+1)/2 x
    /// (height+1)/2 samples, sited left and vertically centred as H.264
    /// decoders produce them); `owner` (e.g. a decoded AVFrame) keeps the
    /// planes alive. The frame is read straight from the planes when sampled,
    /// with no conversion pass; only a render that samples the same frame
    /// three times or more (motion blur) converts it once, as that is cheaper
    /// than converting per sub-frame. Opaque. Extent (0, 0, width, height).
    static Image fromYUV420(const std::uint8_t* y, std::ptrdiff_t strideY, const std::uint8_t* u,
                            std::ptrdiff_t strideU, const std::uint8_t* v, std::ptrdiff_t strideV,
                            int width, int height, YUVMatrix matrix, YUVRange range,
                            std::shared_ptr<const void> owner);
    /// Decodes a PNG or JPEG file (recognised by content) with its EXIF
    /// orientation applied; nothing when the file can't be read or decoded.
    static std::optional<Image> fromFile(const std::filesystem::path& file);

    // ---- generators (infinite or given extent) ------------------------------

    /// A colour without limit (infinite extent).
    static Image color(Color color);
    /// A filled rounded rectangle with an anti-aliased edge (one pixel wide),
    /// transparent elsewhere; extent = `rect`. The radius is limited to half
    /// the shorter side.
    static Image roundedRectangle(const Rect& rect, double radius, Color color);
    /// A linear gradient from `c0` at `p0` to `c1` at `p1`, constant beyond the
    /// two points; infinite extent. Interpolates premultiplied components.
    static Image linearGradient(Point p0, Color c0, Point p1, Color c1);

    // ---- properties -------------------------------------------------------

    /// The rectangle outside which the image is transparent.
    Rect extent() const;
    bool isEmpty() const { return extent().isEmpty(); }
    /// The planes of an image made by `fromYUV420` and not changed since;
    /// nothing for any other image. Valid while the image lives.
    std::optional<YUVPlanes> yuvPlanes() const;

    // ---- operations ---------------------------------------------------------

    /// Moves the image by (dx, dy) pixels.
    Image translated(double dx, double dy) const;
    /// Scales about the origin by (sx, sy) (both > 0; otherwise empty).
    Image scaled(double sx, double sy) const;
    Image scaled(double s) const { return scaled(s, s); }
    /// Cuts the image to `rect`.
    Image cropped(const Rect& rect) const;
    /// Repeats the edge pixels outward without limit. The extent is first
    /// rounded inward to whole pixels; an empty or infinite image is returned as is.
    Image clampedToExtent() const;
    /// A Gaussian blur of standard deviation `sigma` pixels (<= 0: unchanged).
    /// Large sigmas are computed on a reduced grid, within 1/255 of the exact blur.
    Image blurred(double sigma) const;
    /// This image composited over `background` (source-over).
    Image over(const Image& background) const;
    /// Every premultiplied component multiplied by `factor`.
    Image alphaScaled(double factor) const;
    /// Per-component sum of this image and `other`.
    Image plus(const Image& other) const;
    /// `input` where the mask's alpha is 1, `background` where it is 0, mixed
    /// in between (a white mask's alpha is its coverage).
    static Image blend(const Image& input, const Image& background, const Image& mask);

    /// The recipe (for the renderer).
    const std::shared_ptr<const imaging::Node>& node() const { return node_; }
    explicit Image(std::shared_ptr<const imaging::Node> node);

private:
    std::shared_ptr<const imaging::Node> node_;
};

}  // namespace reelwright

// Picture files in and out: PNG through libpng's simplified API, JPEG through
// libjpeg(-turbo) with the EXIF orientation read by libexif.

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>

#include "compose/Image.h"
#include "compose/ImageRender.h"
#include "model/InputFile.h"

namespace reelwright {

namespace {

/// The most pixels a picture file may decode to: 2^27 (512 MB of BGRA). A 100-megapixel
/// photo fits; a backdrop is drawn at most on an 8192 x 8192 canvas, so more is never seen.
constexpr std::uint64_t maxPicturePixels = std::uint64_t(1) << 27;
constexpr std::uint64_t maxPictureSide = 1 << 15;
/// A picture file beyond this is no backdrop or pointer anyone made: refused unread.
constexpr std::uint64_t maxPictureFileBytes = std::uint64_t(512) << 20;

/// Whether a header's size may be decoded: checked before any pixel memory is taken.
bool decodable(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= maxPictureSide && height <= maxPictureSide &&
           width * height <= maxPicturePixels;
}

struct Picture {
    int width = 0, height = 0;
    std::shared_ptr<std::uint8_t[]> bgra;  // premultiplied, row 0 at the top, width x 4 bytes a row

    std::size_t bytes() const { return std::size_t(width) * std::size_t(height) * 4; }

    /// Pixels left unset, not zeroed: a file that claims more rows than it holds fails at the
    /// first missing one, having touched only the memory of the rows it had.
    static Picture unset(int width, int height) {
        Picture pic{width, height, nullptr};
        pic.bgra = std::make_shared_for_overwrite<std::uint8_t[]>(pic.bytes());
        return pic;
    }
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void premultiply(Picture& pic) {
    std::uint8_t* px = pic.bgra.get();
    const std::size_t bytes = pic.bytes();
    for (std::size_t i = 0; i + 3 < bytes; i += 4) {
        const unsigned a = px[i + 3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) px[i + c] = std::uint8_t((px[i + c] * a + 127) / 255);
    }
}

std::optional<Picture> readPNG(const std::filesystem::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
    image.format = PNG_FORMAT_BGRA;
    if (!decodable(image.width, image.height)) {
        png_image_free(&image);
        return std::nullopt;
    }
    Picture pic = Picture::unset(int(image.width), int(image.height));
    if (!png_image_finish_read(&image, nullptr, pic.bgra.get(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    premultiply(pic);
    return pic;
}

struct JPEGError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

int exifOrientation(jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
        ExifData* data = exif_data_new_from_data(m->data, m->data_length);
        if (!data) return 1;
        int orientation = 1;
        if (ExifEntry* entry = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
            entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1)
            orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
        exif_data_unref(data);
        return orientation >= 1 && orientation <= 8 ? orientation : 1;
    }
    return 1;
}

/// Turns a picture stored with EXIF orientation `o` (2...8) upright.
Picture orient(const Picture& in, int o) {
    const int w = in.width, h = in.height;
    const bool swap = o >= 5;
    Picture out = Picture::unset(swap ? h : w, swap ? w : h);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (o) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            default: break;
            }
            std::memcpy(&out.bgra[(std::size_t(y) * out.width + x) * 4], &in.bgra[(std::size_t(sy) * w + sx) * 4], 4);
        }
    }
    return out;
}

std::optional<Picture> readJPEG(const std::filesystem::path& file) {
    File f(std::fopen(file.c_str(), "rb"));
    if (!f) return std::nullopt;
    jpeg_decompress_struct info{};
    JPEGError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JPEGError*>(c->err)->jump, 1); };
    error.manager.output_message = [](j_common_ptr) {};
    Picture pic;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f.get());
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    const int orientation = exifOrientation(info);
    info.out_color_space = JCS_EXT_BGRA;
    // Before decompressing: a progressive file takes memory for all its pixels there.
    jpeg_calc_output_dimensions(&info);
    if (!decodable(info.output_width, info.output_height)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_start_decompress(&info);
    pic = Picture::unset(int(info.output_width), int(info.output_height));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pic.bgra.get() + std::size_t(info.output_scanline) * pic.width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (orientation != 1) return orient(pic, orientation);
    return pic;
}

}  // namespace

std::optional<Image> Image::fromFile(const std::filesystem::path& file) {
    // Only a regular file: a FIFO would block the reader, a device would never end.
    try {
        InputFile::requireRegular(file, maxPictureFileBytes);
    } catch (const InputFile::Refused&) {
        return std::nullopt;
    }
    unsigned char magic[8] = {};
    {
        std::ifstream in(file, std::ios::binary);
        if (!in || !in.read(reinterpret_cast<char*>(magic), sizeof magic)) return std::nullopt;
    }
    std::optional<Picture> pic;
    if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0)
        pic = readPNG(file);
    else if (magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
        pic = readJPEG(file);
    if (!pic) return std::nullopt;
    const std::uint8_t* data = pic->bgra.get();
    return Image::fromBGRA(data, pic->width, pic->height, std::ptrdiff_t(pic->width) * 4, std::move(pic->bgra));
}

void writePNG(const std::filesystem::path& path, const std::uint8_t* bgra, int width, int height,
              std::ptrdiff_t stride) {
    const std::string where = "Could not write the PNG file \"" + path.string() + "\": ";
    if (!bgra || width <= 0 || height <= 0 || stride < std::ptrdiff_t(width) * 4)
        throw std::runtime_error(where + "the picture is empty");
    // PNG stores straight alpha.
    std::vector<std::uint8_t> straight(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = bgra + y * stride;
        std::uint8_t* d = straight.data() + std::size_t(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const unsigned a = s[x * 4 + 3];
            for (int c = 0; c < 3; ++c)
                d[x * 4 + c] = a == 255 ? s[x * 4 + c] : a == 0 ? 0 : std::uint8_t(std::min(255u, (s[x * 4 + c] * 255u + a / 2) / a));
            d[x * 4 + 3] = std::uint8_t(a);
        }
    }
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) throw std::runtime_error(where + std::strerror(errno));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_BGRA;
    const bool ok = png_image_write_to_stdio(&image, f.get(), 0, straight.data(), 0, nullptr);
    const std::string message = image.message;
    png_image_free(&image);
    const bool flushed = std::fflush(f.get()) == 0 && !std::ferror(f.get());
    if (!ok) throw std::runtime_error(where + message);
    if (!flushed) throw std::runtime_error(where + std::strerror(errno));
}

}  // namespace reelwright

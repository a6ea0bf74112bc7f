/*
 * Stores a filmstrip as a PNG with a JSON index and reads it back only when the two agree with
 * each other and with the movie on disk. `save` records the movie's size and modification time and
 * the PNG's byte count in the index; `load` stamps the movie afresh and compares before it decodes
 * anything. A mismatch makes `load` return nothing, whereas `save` reports failure by throwing.
 */
#include "filmstrip/FilmstripCache.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>
#include <png.h>

#include "model/AtomicFile.h"

namespace reelwright::FilmstripCache {

namespace fs = std::filesystem;

namespace {

// `load` refuses an index with another number, so raise it whenever the index fields or the
// picture layout change meaning.
constexpr int version = 1;
/// Beyond any strip this program makes (600 pictures of 52 rows), refused unread.
constexpr std::uintmax_t maximumPictureBytes = std::uintmax_t(64) << 20;

/// What tells one version of the movie from another.
struct MovieStamp {
    std::uintmax_t size = 0;
    std::int64_t modified = 0;  ///< the file clock's ticks
};

std::optional<MovieStamp> stampOf(const fs::path& movie) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(movie, ec);
    if (ec) return std::nullopt;
    const auto modified = fs::last_write_time(movie, ec);
    if (ec) return std::nullopt;
    // The ticks are compared for equality alone, so the clock's epoch and unit don't matter.
    return MovieStamp{size, std::int64_t(modified.time_since_epoch().count())};
}

std::optional<std::string> readAll(const fs::path& file, std::uintmax_t limit) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    // Checked before reading, so an oversized file never gets into memory.
    if (ec || size > limit) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Catches a file that grew or shrank between the size query and the read.
    if (bytes.size() != size) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<Filmstrip> load(const fs::path& folder, const fs::path& movie, int thumbHeight) {
    const std::optional<MovieStamp> stamp = stampOf(movie);
    if (!stamp) return std::nullopt;
    const std::optional<std::string> text = readAll(folder / indexName, 16 << 20);
    const std::optional<std::string> picture = readAll(folder / pictureName, maximumPictureBytes);
    if (!text || !picture) return std::nullopt;

    Filmstrip strip;
    try {
        // A syntax error, a missing key or a value of the wrong type throws a json exception, and
        // the handler below turns each into "nothing kept".
        const nlohmann::json index = nlohmann::json::parse(*text);
        if (index.at("version").get<int>() != version) return std::nullopt;
        const nlohmann::json& from = index.at("movie");
        if (from.at("size").get<std::uintmax_t>() != stamp->size ||
            from.at("modified").get<std::int64_t>() != stamp->modified)
            return std::nullopt;
        // The picture written with this index, not one of another strip.
        if (index.at("pictureBytes").get<std::size_t>() != picture->size()) return std::nullopt;
        strip.thumbWidth = index.at("thumbWidth").get<int>();
        strip.thumbHeight = index.at("thumbHeight").get<int>();
        strip.times = index.at("times").get<std::vector<double>>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // The width must be known to be positive before it is cast to unsigned for the comparison with
    // the PNG below.
    if (strip.thumbHeight != thumbHeight || strip.thumbWidth <= 0 || strip.thumbWidth > 4096 || strip.empty())
        return std::nullopt;
    // `Filmstrip::at` searches these times by halves, which needs them strictly increasing.
    for (std::size_t i = 1; i < strip.times.size(); ++i)
        if (!(strip.times[i] > strip.times[i - 1])) return std::nullopt;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Reads just the header, so the dimensions can be checked before any pixel memory is
    // allocated.
    if (!png_image_begin_read_from_memory(&image, picture->data(), picture->size())) return std::nullopt;
    // The file holds three channels; asking for BGRA makes libpng add an opaque fourth byte, the
    // layout `Filmstrip` promises.
    image.format = PNG_FORMAT_BGRA;
    // Three pictures of 52 rows need an image 156 rows high. The product is taken in 64 bits so
    // that a large height from the index can't wrap into a match.
    if (image.width != png_uint_32(strip.thumbWidth) ||
        std::uint64_t(image.height) != std::uint64_t(strip.thumbHeight) * strip.count()) {
        png_image_free(&image);
        return std::nullopt;
    }
    // The size follows from `image.format`, so the format has to be set first. The zero stride
    // passed below means tightly packed rows, as `Filmstrip::stride` counts them.
    strip.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, strip.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return strip;
}

void save(const fs::path& folder, const fs::path& movie, const Filmstrip& strip) {
    const std::string where = "Could not keep the filmstrip in \"" + folder.string() + "\": ";
    // Without a stamp `load` could never match the strip to its movie, so nothing is written.
    const std::optional<MovieStamp> stamp = stampOf(movie);
    if (!stamp) throw std::runtime_error(where + "the movie can't be read");
    // The exact size also keeps the copy loop below in bounds: it reads four bytes and writes
    // three for each pixel.
    if (strip.empty() || strip.pixels.size() != strip.count() * std::size_t(strip.thumbHeight) * strip.stride())
        throw std::runtime_error(where + "the strip is empty");

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(strip.thumbWidth);
    image.height = png_uint_32(strip.count() * std::size_t(strip.thumbHeight));
    image.format = PNG_FORMAT_BGR;  // opaque: the fourth byte is left out
    std::vector<std::uint8_t> bgr(std::size_t(image.width) * image.height * 3);
    for (std::size_t i = 0, j = 0; i < strip.pixels.size(); i += 4, j += 3) {
        bgr[j] = strip.pixels[i];
        bgr[j + 1] = strip.pixels[i + 1];
        bgr[j + 2] = strip.pixels[i + 2];
    }
    png_alloc_size_t bytes = 0;
    // With no buffer, libpng only works out how many bytes the PNG needs; the second call writes
    // them.
    if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, bgr.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error(where + message);
    }
    std::string picture(bytes, '\0');
    if (!png_image_write_to_memory(&image, picture.data(), &bytes, 0, bgr.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error(where + message);
    }
    png_image_free(&image);
    // The second call sets `bytes` to what it wrote. The string must have just that length,
    // because `pictureBytes` is compared with the file's size on loading.
    picture.resize(bytes);

    const nlohmann::json index = {
        {"version", version},
        {"movie", {{"size", stamp->size}, {"modified", stamp->modified}}},
        {"pictureBytes", picture.size()},
        {"thumbWidth", strip.thumbWidth},
        {"thumbHeight", strip.thumbHeight},
        {"times", strip.times},
    };
    // The picture first: an index names the picture's size, so a crash between the two
    // leaves a pair that doesn't agree, which is made again.
    AtomicFile::write(folder / pictureName, picture);
    AtomicFile::write(folder / indexName, index.dump());
}

}  // namespace reelwright::FilmstripCache

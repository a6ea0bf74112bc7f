/*
 * Keeps an export's choices as a JSON object made mostly of names, and reads them back as a whole
 * or not at all. read checks the file and its size, then decode looks each name up and rebuilds
 * the format through ExportFormats; a failed check on the way gives the default choices. write
 * takes its names from the same functions that decode compares with, so the two must change
 * together.
 */
#include "render/ExportChoicesFile.h"

#include <array>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "edit/LookFile.h"
#include "media/ExportFormats.h"
#include "model/AtomicFile.h"

namespace reelwright {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

using Size = ExportChoices::Size;
using Shape = ExportChoices::Shape;
using Container = ExportFormat::Container;
using VideoCodec = ExportFormat::VideoCodec;
using Quality = ExportFormat::Quality;

// These tables limit what can be read back: a value missing here would be written but not
// recognised, and the whole file would be refused.
constexpr std::array sizes = {Size::original, Size::p2160, Size::p1440, Size::p1080, Size::p720, Size::p480};
constexpr std::array shapes = {Shape::automatic, Shape::landscape16x9, Shape::portrait9x16, Shape::square1x1,
                               Shape::standard4x3};
constexpr std::array containers = {Container::mp4, Container::webm, Container::gif};
constexpr std::array codecs = {VideoCodec::h264, VideoCodec::hevc, VideoCodec::vp9, VideoCodec::av1,
                               VideoCodec::gif};
constexpr std::array qualities = {Quality::standard, Quality::high, Quality::small};

/// The value of `values` whose name (`ExportCanvas`'s or `ExportFormats`'s) is the string at
/// `key`, if there is one.
template <typename Values>
auto named(const json& object, const char* key, const Values& values) -> std::optional<typename Values::value_type> {
    using ExportCanvas::nameOf;
    using ExportFormats::nameOf;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    for (auto v : values) {
        // The comparison is exact, so case matters here, unlike in sizeNamed.
        if (it->get_ref<const std::string&>() == nameOf(v)) return v;
    }
    return std::nullopt;
}

std::optional<ExportChoices> decode(const std::string& text) {
    const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    const auto size = named(doc, "size", sizes);
    const auto shape = named(doc, "shape", shapes);
    const auto container = named(doc, "container", containers);
    const auto video = named(doc, "video", codecs);
    const auto quality = named(doc, "quality", qualities);
    const auto fps = doc.find("fps");
    // One missing or unknown member refuses the file, so choices are not mixed with defaults. A
    // rate written as 60.0 is a floating-point number and is refused too.
    if (!size || !shape || !container || !video || !quality || fps == doc.end() || !fps->is_number_integer())
        return std::nullopt;
    ExportChoices choices;
    choices.size = *size;
    choices.shape = *shape;
    // The steps run in this order because each starts from the format the one before gave. One
    // that throws ends in the catch below, and the file is refused.
    try {
        // The container's own sound and a codec and rate it takes, or nothing at all.
        ExportFormat format = ExportFormats::forFile("export." + std::string(ExportFormats::nameOf(*container)));
        format = ExportFormats::withVideoCodec(format, ExportFormats::nameOf(*video));
        const auto rate = fps->get<std::int64_t>();
        // The range is checked on 64 bits before narrowing to int: 4294967356 would otherwise turn
        // into 60.
        if (rate < 1 || rate > 1000) return std::nullopt;
        format = ExportFormats::withFrameRate(format, int(rate));
        format.quality = *quality;
        // Absent in files from before there was a choice: software.
        const auto encoder = doc.find("encoder");
        // An encoder that isn't a string counts as absent.
        if (encoder != doc.end() && encoder->is_string())
            format = ExportFormats::withEncoder(format, encoder->get_ref<const std::string&>());
        choices.format = format;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return choices;
}

}  // namespace

fs::path ExportChoicesFile::defaultPath() {
    const fs::path look = LookFile::defaultPath();
    // The file sits beside the look file. Without a path for that one the result is empty, which
    // read answers with the defaults.
    return look.empty() ? fs::path{} : look.parent_path() / fileName;
}

ExportChoices ExportChoicesFile::read(const fs::path& file) {
    std::error_code ec;
    if (file.empty() || !fs::is_regular_file(file, ec)) return {};
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size > maxBytes) return {};
    std::ifstream in(file, std::ios::binary);
    std::string text(size, '\0');
    if (!in.read(text.data(), std::streamsize(size))) return {};
    return decode(text).value_or(ExportChoices{});
}

void ExportChoicesFile::write(const fs::path& file, const ExportChoices& choices) {
    std::error_code ec;
    // The error is ignored here, because a missing folder makes the write below fail.
    fs::create_directories(file.parent_path(), ec);
    const ExportFormat& f = choices.format;
    // The sound isn't stored, because decode takes it from the container.
    const json doc = {{"size", ExportCanvas::nameOf(choices.size)},
                      {"shape", ExportCanvas::nameOf(choices.shape)},
                      {"container", ExportFormats::nameOf(f.container)},
                      {"video", ExportFormats::nameOf(f.video)},
                      {"fps", f.fps},
                      {"quality", ExportFormats::nameOf(f.quality)},
                      {"encoder", f.hardware ? "gpu" : "software"}};
    AtomicFile::write(file, doc.dump(2) + "\n");
}

}  // namespace reelwright

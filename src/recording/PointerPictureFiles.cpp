#include "recording/PointerPictureFiles.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "compose/Image.h"
#include "compose/ImageRender.h"
#include "model/AtomicFile.h"
#include "model/InputFile.h"

namespace reelwright::PointerPictureFiles {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string pictureName(std::size_t index) { return "pointer-" + std::to_string(index + 1) + ".png"; }

/// The pixel size a PNG file's header declares, read before anything is decoded; nothing for
/// a file that is not a PNG picture (or not a regular file inside the folder).
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const fs::path& file) {
    std::uint64_t size = 0;
    const InputFile::Descriptor fd = InputFile::open(file, InputFile::maxPictureBytes, size, InputFile::Links::refuse);
    unsigned char head[24] = {};
    std::size_t done = 0;
    while (done < sizeof head) {
        const ssize_t n = ::read(fd.get(), head + done, sizeof head - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += std::size_t(n);
    }
    if (std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
    auto bigEndian = [&](int at) {
        return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 | std::uint32_t(head[at + 2]) << 8 |
               std::uint32_t(head[at + 3]);
    };
    return std::pair{bigEndian(16), bigEndian(20)};
}

}  // namespace

void save(const fs::path& folder, const std::vector<PointerPicture>& pictures) {
    if (pictures.empty()) return;
    std::map<const std::vector<std::uint8_t>*, std::size_t> indexOf;
    json list{{"pictures", json::array()}, {"changes", json::array()}};
    for (const PointerPicture& p : pictures) {
        auto [at, isNew] = indexOf.try_emplace(p.bgra.get(), indexOf.size());
        if (isNew) {
            writePNG(folder / pictureName(at->second), p.bgra->data(), p.width, p.height, std::ptrdiff_t(p.width) * 4);
            list["pictures"].push_back({{"file", pictureName(at->second)}, {"hotX", p.hotX}, {"hotY", p.hotY}});
        }
        list["changes"].push_back({{"t", p.t}, {"picture", at->second}});
    }
    AtomicFile::write(folder / listName, list.dump(1) + "\n");
}

std::vector<PointerPicture> load(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder / listName, ec))) return {};
    try {
        const json list = json::parse(InputFile::read(folder / listName, InputFile::maxListBytes));
        const json& entries = list.at("pictures");
        const json& changes = list.at("changes");
        if (entries.size() > maxPictures || changes.size() > maxChanges) return {};

        std::vector<PointerPicture> pictures;
        std::uint64_t pixels = 0;
        for (const json& entry : entries) {
            // Only a plain name, and no link: the list must not reach files outside its folder.
            const fs::path file = entry.at("file").get<std::string>();
            if (file.has_parent_path() || file.filename() != file || file == "." || file == "..") return {};
            // The header's size is checked before decoding, against each picture's and the
            // whole set's budget: drawing the pointer must cost what a pointer costs.
            const auto declared = pngSize(folder / file);
            if (!declared || declared->first < 1 || declared->second < 1 || declared->first > std::uint32_t(maxSide) ||
                declared->second > std::uint32_t(maxSide))
                return {};
            pixels += std::uint64_t(declared->first) * declared->second;
            if (pixels > maxTotalPixels) return {};
            const std::optional<Image> image = Image::fromFile(folder / file);
            if (!image) return {};
            const Rect extent = image->extent();
            const int w = int(extent.width), h = int(extent.height);
            if (w < 1 || h < 1 || w > maxSide || h > maxSide) return {};
            auto bgra = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * std::size_t(h) * 4);
            renderBGRA(image->translated(-extent.x, -extent.y), {0, 0, w, h}, bgra->data(), std::ptrdiff_t(w) * 4);
            PointerPicture p;
            p.width = w;
            p.height = h;
            p.hotX = entry.at("hotX").get<double>();
            p.hotY = entry.at("hotY").get<double>();
            if (!std::isfinite(p.hotX) || !std::isfinite(p.hotY)) return {};
            p.bgra = std::move(bgra);
            pictures.push_back(std::move(p));
        }
        std::vector<PointerPicture> out;
        out.reserve(changes.size());
        double last = -INFINITY;
        for (const json& change : changes) {
            const double t = change.at("t").get<double>();
            const std::size_t index = change.at("picture").get<std::size_t>();
            if (!std::isfinite(t) || t < last || index >= pictures.size()) return {};
            last = t;
            PointerPicture p = pictures[index];
            p.t = t;
            out.push_back(std::move(p));
        }
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace reelwright::PointerPictureFiles

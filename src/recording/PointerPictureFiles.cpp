#include "recording/PointerPictureFiles.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <istream>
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
#include "model/JsonNumbers.h"

namespace reelwright::PointerPictureFiles {

namespace fs = std::filesystem;
using nlohmann::json;
using InputFile::Refused;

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

/// A picture as the list names it; `file` is missing when the list gives no name.
struct Entry {
    std::optional<std::string> file;
    double hotX = 0;
    double hotY = 0;
};

struct Change {
    double t = 0;
    std::int64_t picture = 0;
};

/// The list as read, its numbers checked; a picture or change without one of its members
/// (a list that is no pointer list, such as "{}") ends up in no list.
struct List {
    std::vector<Entry> pictures;
    std::vector<Change> changes;
};

/// A pointer's hot spot lies on its picture: no more than a side away.
constexpr double maxHotSpot = maxSide;

/// The parser's callback for a list: each picture and change is taken out of the parse as it
/// completes and checked then, so the counts are refused the moment they pass the limits and
/// a long list never stands as a tree of JSON values. Members of no known name, and what lies
/// deeper than an item's members, are dropped as parsed, never built.
class ListReader {
public:
    ListReader(List& list, const fs::path& file) : list_(list), file_(file) {}

    bool operator()(int depth, json::parse_event_t event, json& parsed) {
        using Event = json::parse_event_t;
        const bool ends = event == Event::object_end || event == Event::array_end;
        if (depth == 0) return true;
        if (depth == 1) {
            if (event == Event::key) {
                const std::string& name = parsed.get_ref<const std::string&>();
                section_ = name == "pictures" ? Section::pictures : name == "changes" ? Section::changes : Section::none;
                return section_ != Section::none;
            }
            if (event == Event::array_start) inSection_ = section_ != Section::none;
            else if (event == Event::array_end) inSection_ = false;
            return true;
        }
        if (!inSection_) return ends;
        if (depth == 2) {
            if (event == Event::object_start) {
                const std::size_t count = section_ == Section::pictures ? list_.pictures.size() : list_.changes.size();
                const std::size_t most = section_ == Section::pictures ? maxPictures : maxChanges;
                if (count >= most)
                    throw Refused(file_.string() + " lists more " + sectionName() + " than a pointer has (at most " +
                                  std::to_string(most) + ")");
                return true;
            }
            if (event == Event::object_end) take(parsed);
            return false;  // an item that is no object is no item
        }
        if (depth == 3) {
            if (event != Event::key) return true;
            const std::string& name = parsed.get_ref<const std::string&>();
            return section_ == Section::pictures ? name == "file" || name == "hotX" || name == "hotY"
                                                 : name == "t" || name == "picture";
        }
        return ends;
    }

private:
    enum class Section { none, pictures, changes };

    const char* sectionName() const { return section_ == Section::pictures ? "pictures" : "changes"; }

    /// The member `name` of `item` read by `read`; nothing when it is missing; refused,
    /// naming the file and the member, when it holds no number `read` accepts.
    template <typename Read>
    auto number(const json& item, const char* name, Read read) const -> decltype(read(item).number) {
        const auto found = item.find(name);
        if (found == item.end()) return std::nullopt;
        auto reading = read(*found);
        if (!reading.number) {
            const std::size_t index = section_ == Section::pictures ? list_.pictures.size() : list_.changes.size();
            throw Refused(file_.string() + ": \"" + sectionName() + "[" + std::to_string(index) + "]." + name + "\" " +
                          reading.problem);
        }
        return reading.number;
    }

    void take(const json& item) {
        auto hotSpot = [](const json& v) { return JsonNumbers::within(v, -maxHotSpot, maxHotSpot); };
        if (section_ == Section::pictures) {
            Entry entry;
            if (const auto file = item.find("file"); file != item.end() && file->is_string()) entry.file = file->get<std::string>();
            const auto x = number(item, "hotX", hotSpot), y = number(item, "hotY", hotSpot);
            if (!x || !y) entry.file.reset();
            entry.hotX = x.value_or(0);
            entry.hotY = y.value_or(0);
            list_.pictures.push_back(std::move(entry));
        } else {
            const auto t = number(item, "t", JsonNumbers::finite);
            const auto picture =
                number(item, "picture", [](const json& v) { return JsonNumbers::whole(v, 0, std::int64_t(maxPictures) - 1); });
            // A change missing a member names no picture at no time: the list is no list.
            list_.changes.push_back({t.value_or(0), picture.value_or(std::int64_t(maxPictures))});
        }
    }

    List& list_;
    const fs::path& file_;
    Section section_ = Section::none;
    bool inSection_ = false;
};

List readList(std::istream& in, const fs::path& file) {
    List list;
    ListReader reader(list, file);
    const json root = json::parse(in, std::ref(reader));
    if (!root.is_object() || !root.contains("pictures") || !root.contains("changes"))
        throw std::runtime_error("not a pointer list");
    return list;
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
    const fs::path listFile = folder / listName;
    if (!fs::exists(fs::symlink_status(listFile, ec))) return {};
    std::uint64_t size = 0;
    InputFile::Descriptor fd;
    try {
        fd = InputFile::open(listFile, InputFile::maxListBytes, size);
    } catch (const std::exception&) {
        return {};  // not a regular file: the theme's arrow, as without a list
    }
    List list;
    try {
        InputFile::Buffer buffer(fd, size);
        std::istream in(&buffer);
        list = readList(in, listFile);
    } catch (const Refused&) {
        throw;  // counts or numbers out of all proportion
    } catch (const std::exception&) {
        return {};  // not JSON, or no pointer list
    }

    std::vector<PointerPicture> pictures;
    std::uint64_t pixels = 0;
    for (const Entry& entry : list.pictures) {
        if (!entry.file) return {};
        // Only a plain name, and no link: the list must not reach files outside its folder.
        const fs::path file = *entry.file;
        if (file.empty() || file.has_parent_path() || file.filename() != file || file == "." || file == "..") return {};
        // The header's size is checked before decoding, against each picture's and the
        // whole set's budget: drawing the pointer must cost what a pointer costs.
        std::optional<std::pair<std::uint32_t, std::uint32_t>> declared;
        try {
            declared = pngSize(folder / file);
        } catch (const std::exception&) {
            return {};
        }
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
        p.hotX = entry.hotX;
        p.hotY = entry.hotY;
        p.bgra = std::move(bgra);
        pictures.push_back(std::move(p));
    }
    std::vector<PointerPicture> out;
    out.reserve(list.changes.size());
    double last = -INFINITY;
    for (const Change& change : list.changes) {
        if (change.t < last || std::size_t(change.picture) >= pictures.size()) return {};
        last = change.t;
        PointerPicture p = pictures[std::size_t(change.picture)];
        p.t = change.t;
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace reelwright::PointerPictureFiles

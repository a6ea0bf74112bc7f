#include "model/RecordingSession.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include <malloc.h>

#include "model/AtomicFile.h"
#include "model/FileURL.h"

namespace reelwright {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kindTexts[] = {"regular", "space", "enter", "delete"};

[[noreturn]] void fail(const std::string& key, const std::string& problem) {
    throw SessionDecodeError("events.json: \"" + key + "\" " + problem);
}

const char* typeName(const Json& value) {
    return value.type_name();
}

const Json& member(const Json& object, const std::string& path, const char* name) {
    const std::string key = path.empty() ? name : path + "." + name;
    const auto found = object.find(name);
    if (found == object.end()) fail(key, "is missing");
    return *found;
}

std::string childPath(const std::string& path, const char* name) {
    return path.empty() ? name : path + "." + name;
}

double number(const Json& object, const std::string& path, const char* name) {
    const Json& value = member(object, path, name);
    if (!value.is_number()) fail(childPath(path, name), std::string("must be a number, not ") + typeName(value));
    return value.get<double>();
}

std::int64_t integer(const Json& object, const std::string& path, const char* name) {
    const Json& value = member(object, path, name);
    const std::string key = childPath(path, name);
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail(key, "is too large for a 64-bit integer");
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (d != std::trunc(d)) fail(key, "must be an integer, not " + value.dump());
        // 2^63 is the first double beyond the range.
        if (d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            fail(key, "is too large for a 64-bit integer");
        return static_cast<std::int64_t>(d);
    }
    fail(key, std::string("must be an integer, not ") + typeName(value));
}

const Json& array(const Json& object, const std::string& path, const char* name) {
    const Json& value = member(object, path, name);
    if (!value.is_array()) fail(childPath(path, name), std::string("must be an array, not ") + typeName(value));
    return value;
}

KeyKind keyKind(const Json& item, const std::string& path) {
    const Json& value = member(item, path, "kind");
    const std::string key = childPath(path, "kind");
    if (!value.is_string()) fail(key, std::string("must be a string, not ") + typeName(value));
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < std::size(kindTexts); ++i)
        if (text == kindTexts[i]) return static_cast<KeyKind>(i);
    fail(key, "is not one of regular, space, enter, delete: " + value.dump());
}

/// The three long lists of a description, taken out of the parse as each item completes, so
/// that an hour's hundreds of thousands of samples never stand as a tree of small JSON values
/// (several hundred bytes each) at once.
class ListCollector {
public:
    std::vector<CursorSample> cursor;
    std::vector<ClickEvent> clicks;
    std::vector<KeyEvent> keys;

    /// The parser's callback: true keeps what was parsed in the document.
    bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        if (depth == 1) {
            if (event == Event::key) list_ = listNamed(parsed.get_ref<const std::string&>());
            else if (event == Event::array_start) {
                inList_ = list_ != List::none;
                index_ = 0;
            } else if (event == Event::array_end) inList_ = false;
            return true;
        }
        if (!inList_ || depth != 2) return true;
        switch (event) {
        case Event::object_end: take(parsed); return false;
        case Event::value:
        case Event::array_end: fail(itemPath(), std::string("must be an object, not ") + typeName(parsed));
        default: return true;
        }
    }

private:
    enum class List { none, cursor, clicks, keys };

    static List listNamed(const std::string& key) {
        if (key == "cursor") return List::cursor;
        if (key == "clicks") return List::clicks;
        if (key == "keys") return List::keys;
        return List::none;
    }

    std::string itemPath() const {
        const char* name = list_ == List::cursor ? "cursor" : list_ == List::clicks ? "clicks" : "keys";
        return std::string(name) + "[" + std::to_string(index_) + "]";
    }

    void take(const Json& item) {
        const std::string path = itemPath();
        if (list_ == List::keys) keys.push_back(KeyEvent{number(item, path, "t"), keyKind(item, path)});
        else if (list_ == List::cursor)
            cursor.push_back({number(item, path, "t"), number(item, path, "x"), number(item, path, "y")});
        else clicks.push_back({number(item, path, "t"), number(item, path, "x"), number(item, path, "y")});
        ++index_;
    }

    List list_ = List::none;
    bool inList_ = false;
    std::size_t index_ = 0;
};

// Doubles go through a checked conversion so that a non-finite value is reported
// by its key instead of being written as null.
double finite(double value, const std::string& key) {
    if (!std::isfinite(value)) throw std::invalid_argument("events.json: \"" + key + "\" is not a finite number");
    return value;
}

template <typename Record>
OrderedJson pointArray(const std::vector<Record>& records, const char* name) {
    OrderedJson list = OrderedJson::array();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string path = std::string(name) + "[" + std::to_string(i) + "]";
        OrderedJson item;
        item["t"] = finite(records[i].t, path + ".t");
        item["x"] = finite(records[i].x, path + ".x");
        item["y"] = finite(records[i].y, path + ".y");
        list.push_back(std::move(item));
    }
    return list;
}

}  // namespace

std::string_view keyKindText(KeyKind kind) {
    return kindTexts[static_cast<std::size_t>(kind)];
}

std::string RecordingSession::encode() const {
    OrderedJson root;
    root["videoURL"] = FileURL::fromPath(videoURL);
    root["width"] = width;
    root["height"] = height;
    root["pixelsPerPoint"] = finite(pixelsPerPoint, "pixelsPerPoint");
    root["cursor"] = pointArray(cursor, "cursor");
    root["clicks"] = pointArray(clicks, "clicks");
    if (keys) {
        OrderedJson list = OrderedJson::array();
        for (std::size_t i = 0; i < keys->size(); ++i) {
            OrderedJson item;
            item["t"] = finite((*keys)[i].t, "keys[" + std::to_string(i) + "].t");
            item["kind"] = keyKindText((*keys)[i].kind);
            list.push_back(std::move(item));
        }
        root["keys"] = std::move(list);
    }
    return root.dump(2) + "\n";
}

RecordingSession RecordingSession::decode(std::string_view json) {
    Json root;
    ListCollector lists;
    try {
        root = Json::parse(json.begin(), json.end(), std::ref(lists));
    } catch (const Json::exception& error) {
        throw SessionDecodeError(std::string("events.json: not a valid JSON document (") + error.what() + ")");
    }
    if (!root.is_object()) throw SessionDecodeError("events.json: the document is not a JSON object");

    RecordingSession session;
    const Json& url = member(root, "", "videoURL");
    if (!url.is_string()) fail("videoURL", std::string("must be a string, not ") + typeName(url));
    const auto path = FileURL::toPath(url.get_ref<const std::string&>());
    if (!path) fail("videoURL", "is not a valid file URL: " + url.dump());
    session.videoURL = *path;
    session.width = integer(root, "", "width");
    session.height = integer(root, "", "height");
    session.pixelsPerPoint = number(root, "", "pixelsPerPoint");
    array(root, "", "cursor");  // present and a list; its items were taken during the parse
    array(root, "", "clicks");
    session.cursor = std::move(lists.cursor);
    session.clicks = std::move(lists.clicks);

    const auto keys = root.find("keys");
    if (keys != root.end() && !keys->is_null()) {
        if (!keys->is_array()) fail("keys", std::string("must be an array, not ") + typeName(*keys));
        session.keys = std::move(lists.keys);
    }
    return session;
}

RecordingSession RecordingSession::load(const std::filesystem::path& eventsFile) {
    std::ifstream in(eventsFile, std::ios::binary);
    if (!in) throw std::runtime_error("could not read " + eventsFile.string() + ": " + std::strerror(errno));
    // Read straight into one string: a long recording's description is tens of megabytes,
    // and a stream buffer would hold a second copy of it.
    std::string contents;
    std::error_code sizeUnknown;
    if (const auto size = std::filesystem::file_size(eventsFile, sizeUnknown); !sizeUnknown) contents.reserve(size);
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) contents.append(chunk, std::size_t(in.gcount()));
    if (in.bad()) throw std::runtime_error("could not read " + eventsFile.string() + ": " + std::strerror(errno));
    RecordingSession session = decode(contents);
    contents = std::string();
    // A long recording's parse tree is tens of megabytes of small blocks: give them back
    // instead of keeping them resident through the export that follows.
    malloc_trim(0);
    return session;
}

void RecordingSession::save(const std::filesystem::path& eventsFile) const {
    // Replaced atomically: a crash while writing must never leave a damaged description
    // beside a good movie.
    AtomicFile::write(eventsFile, encode());
}

}  // namespace reelwright

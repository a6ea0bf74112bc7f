#include "model/RecordingSession.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <malloc.h>

#include <istream>

#include "model/AtomicFile.h"
#include "model/FileURL.h"
#include "model/InputFile.h"
#include "model/JsonNumbers.h"

namespace reelwright {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kindTexts[] = {"regular", "space", "enter", "delete"};
constexpr std::string_view soundKindTexts[] = {"microphone", "desktop"};
constexpr std::string_view soundEndTexts[] = {"stopped", "sourceGone", "serverGone", "writeFailed", "notStarted", "cutShort"};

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
    const JsonNumbers::Reading<double> read = JsonNumbers::finite(member(object, path, name));
    if (!read.number) fail(childPath(path, name), read.problem);
    return *read.number;
}

std::int64_t integer(const Json& object, const std::string& path, const char* name) {
    const JsonNumbers::Reading<std::int64_t> read = JsonNumbers::whole(
        member(object, path, name), std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    if (!read.number) fail(childPath(path, name), read.problem);
    return *read.number;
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

/// A string member that may be left out (empty then).
std::string optionalText(const Json& item, const std::string& path, const char* name) {
    const auto found = item.find(name);
    if (found == item.end() || found->is_null()) return {};
    if (!found->is_string()) fail(childPath(path, name), std::string("must be a string, not ") + typeName(*found));
    return found->get<std::string>();
}

/// A member whose text is one of `texts`, as the enumeration `E` of that index.
template <typename E, std::size_t N>
E oneOf(const Json& item, const std::string& path, const char* name, const std::string_view (&texts)[N]) {
    const Json& value = member(item, path, name);
    const std::string key = childPath(path, name);
    if (!value.is_string()) fail(key, std::string("must be a string, not ") + typeName(value));
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i)
        if (text == texts[i]) return static_cast<E>(i);
    std::string all;
    for (std::size_t i = 0; i < N; ++i) all += (i ? ", " : "") + std::string(texts[i]);
    fail(key, "is not one of " + all + ": " + value.dump());
}

/// A file name of a sound track: a plain name inside the recording folder, never a path that
/// would lead a reader (or an export's safety check) elsewhere.
std::filesystem::path trackFileName(const Json& item, const std::string& path, const char* name) {
    const std::filesystem::path file = optionalText(item, path, name);
    if (!file.empty() && (file.has_parent_path() || file == "." || file == ".."))
        fail(childPath(path, name), "must be a file name in the recording folder: " + file.string());
    return file;
}

RecordedSoundTrack soundTrack(const Json& item, const std::string& path) {
    RecordedSoundTrack track;
    track.kind = oneOf<RecordedSoundTrack::Kind>(item, path, "kind", soundKindTexts);
    track.end = oneOf<RecordedSoundTrack::End>(item, path, "end", soundEndTexts);
    track.source = optionalText(item, path, "source");
    track.file = trackFileName(item, path, "file");
    track.timing = trackFileName(item, path, "timing");
    track.reason = optionalText(item, path, "reason");
    track.origin = number(item, path, "origin");
    if (const auto found = item.find("endedEarly"); found != item.end() && !found->is_null())
        track.endedEarly = number(item, path, "endedEarly");
    return track;
}

/// The three long lists of a description, taken out of the parse as each item completes, so
/// that an hour's hundreds of thousands of samples never stand as a tree of small JSON values
/// (several hundred bytes each) at once. Whatever the decoder does not read is dropped as it
/// is parsed, never built: members of no known name (at the top or in an item) and what lies
/// inside a value that should have been a number or a string (an array in its place is kept
/// empty, so the decoder still says what it should have been). A document padded with
/// unknown members or nested arrays costs the parse's time, not memory.
class ListCollector {
public:
    std::vector<CursorSample> cursor;
    std::vector<ClickEvent> clicks;
    std::vector<KeyEvent> keys;
    std::vector<RecordedSoundTrack> sounds;

    /// The parser's callback: true keeps what was parsed in the document. The depth counts
    /// the containers around the event: 1 for the top's members, 2 for a list's items, 3 for
    /// an item's members.
    bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        const bool ends = event == Event::object_end || event == Event::array_end;
        if (depth == 0) return true;
        if (depth == 1) {
            if (event == Event::key) {
                const std::string& name = parsed.get_ref<const std::string&>();
                list_ = listNamed(name);
                return list_ != List::none || isTopMember(name);
            }
            if (event == Event::array_start) {
                inList_ = list_ != List::none;
                index_ = 0;
            } else if (event == Event::array_end) {
                inList_ = false;
            }
            return true;
        }
        // Inside a top member that is no list (a width given as an array): nothing is kept.
        if (!inList_) return ends;
        if (depth == 2) {
            switch (event) {
            case Event::object_end: take(parsed); return false;
            case Event::value: fail(itemPath(), std::string("must be an object, not ") + typeName(parsed));
            case Event::array_start: fail(itemPath(), "must be an object, not array");
            default: return true;
            }
        }
        if (depth == 3) return event != Event::key || isItemMember(parsed.get_ref<const std::string&>());
        return ends;
    }

private:
    enum class List { none, cursor, clicks, keys, sounds };

    static List listNamed(const std::string& key) {
        if (key == "cursor") return List::cursor;
        if (key == "clicks") return List::clicks;
        if (key == "keys") return List::keys;
        if (key == "soundTracks") return List::sounds;
        return List::none;
    }
    static bool isTopMember(const std::string& key) {
        return key == "videoURL" || key == "width" || key == "height" || key == "pixelsPerPoint";
    }
    bool isItemMember(const std::string& key) const {
        if (list_ == List::sounds)
            return key == "kind" || key == "source" || key == "file" || key == "timing" || key == "end" ||
                   key == "reason" || key == "origin" || key == "endedEarly";
        return key == "t" || key == "x" || key == "y" || key == "kind";
    }

    std::string itemPath() const {
        const char* name = list_ == List::cursor   ? "cursor"
                           : list_ == List::clicks ? "clicks"
                           : list_ == List::keys   ? "keys"
                                                   : "soundTracks";
        return std::string(name) + "[" + std::to_string(index_) + "]";
    }

    void take(const Json& item) {
        const std::string path = itemPath();
        if (list_ == List::sounds) sounds.push_back(soundTrack(item, path));
        else if (list_ == List::keys) keys.push_back(KeyEvent{number(item, path, "t"), keyKind(item, path)});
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

/// Writes the document as the JSON library's two-space pretty printer does, item by item, so
/// that an hour's samples never stand as a tree of JSON values at once.
class DocumentWriter {
public:
    explicit DocumentWriter(const RecordingSession::Sink& sink) : sink_(sink) {}
    ~DocumentWriter() = default;

    void text(std::string_view s) {
        buffer_ += s;
        if (buffer_.size() >= (1u << 20)) flush();
    }
    void number(double value, const char* list, std::size_t index, const char* name) {
        if (!std::isfinite(value))
            finite(value, std::string(list) + "[" + std::to_string(index) + "]." + name);
        text(Json(value).dump());
    }
    template <typename Record>
    void points(const std::vector<Record>& records, const char* name) {
        text(std::string("  \"") + name + "\": ");
        if (records.empty()) return text("[]");
        text("[\n");
        for (std::size_t i = 0; i < records.size(); ++i) {
            text(i ? ",\n    {\n      \"t\": " : "    {\n      \"t\": ");
            number(records[i].t, name, i, "t");
            text(",\n      \"x\": ");
            number(records[i].x, name, i, "x");
            text(",\n      \"y\": ");
            number(records[i].y, name, i, "y");
            text("\n    }");
        }
        text("\n  ]");
    }
    void flush() {
        if (!buffer_.empty()) sink_(buffer_);
        buffer_.clear();
    }

private:
    const RecordingSession::Sink& sink_;
    std::string buffer_;
};

/// The parser's failure in the words a user reads: where the document stops being JSON (the
/// parser counts lines and columns from 1) and why, without the library's codes.
std::string damage(const Json::parse_error& error, std::uint64_t size) {
    const std::string_view text = error.what();
    std::string where;
    if (const std::size_t at = text.find("at line "); at != std::string_view::npos)
        where = std::string(text.substr(at + 3, text.find(':', at) - at - 3));
    // The parser stopped at the last byte, whatever it was in the middle of: a cut-off file.
    if (text.find("unexpected end of input") != std::string_view::npos || error.byte > size)
        return "events.json is damaged: it ends too early, at " + where + " (the file was cut off)";
    std::string reason = "the text there is not valid JSON";
    if (const std::size_t dash = text.find(" - "); dash != std::string_view::npos) {
        const std::string_view rest = text.substr(dash + 3);
        reason = std::string(rest.substr(0, rest.find(';')));
    }
    return "events.json is damaged at " + where + ": " + reason;
}

/// Parses a document from `input` (anything the JSON library reads), taking the long lists
/// item by item, and checks every member.
template <typename Input>
RecordingSession decodeFrom(Input&& input, std::uint64_t size) {
    Json root;
    ListCollector lists;
    try {
        root = Json::parse(std::forward<Input>(input), std::ref(lists));
    } catch (const Json::parse_error& error) {
        throw SessionDecodeError(damage(error, size));
    } catch (const Json::exception&) {
        throw SessionDecodeError("events.json is damaged: it is not a JSON document");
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
    const JsonNumbers::Reading<double> scale = JsonNumbers::within(
        member(root, "", "pixelsPerPoint"), RecordingSession::minPixelsPerPoint, RecordingSession::maxPixelsPerPoint);
    if (!scale.number) fail("pixelsPerPoint", scale.problem);
    session.pixelsPerPoint = *scale.number;
    array(root, "", "cursor");  // present and a list; its items were taken during the parse
    array(root, "", "clicks");
    session.cursor = std::move(lists.cursor);
    session.clicks = std::move(lists.clicks);

    const auto keys = root.find("keys");
    if (keys != root.end() && !keys->is_null()) {
        if (!keys->is_array()) fail("keys", std::string("must be an array, not ") + typeName(*keys));
        session.keys = std::move(lists.keys);
    }
    const auto sounds = root.find("soundTracks");
    if (sounds != root.end() && !sounds->is_null()) {
        if (!sounds->is_array()) fail("soundTracks", std::string("must be an array, not ") + typeName(*sounds));
        session.soundTracks = std::move(lists.sounds);
    }
    return session;
}

}  // namespace

std::string_view keyKindText(KeyKind kind) {
    return kindTexts[static_cast<std::size_t>(kind)];
}

std::string_view soundKindText(RecordedSoundTrack::Kind kind) {
    return soundKindTexts[static_cast<std::size_t>(kind)];
}

std::string_view soundEndText(RecordedSoundTrack::End end) {
    return soundEndTexts[static_cast<std::size_t>(end)];
}

void RecordingSession::encode(const Sink& sink) const {
    DocumentWriter out(sink);
    out.text("{\n  \"videoURL\": " + Json(FileURL::fromPath(videoURL)).dump());
    out.text(",\n  \"width\": " + std::to_string(width) + ",\n  \"height\": " + std::to_string(height));
    out.text(",\n  \"pixelsPerPoint\": " + Json(finite(pixelsPerPoint, "pixelsPerPoint")).dump() + ",\n");
    out.points(cursor, "cursor");
    out.text(",\n");
    out.points(clicks, "clicks");
    if (keys) {
        out.text(",\n  \"keys\": ");
        if (keys->empty()) {
            out.text("[]");
        } else {
            out.text("[\n");
            for (std::size_t i = 0; i < keys->size(); ++i) {
                out.text(i ? ",\n    {\n      \"t\": " : "    {\n      \"t\": ");
                out.number((*keys)[i].t, "keys", i, "t");
                out.text(std::string(",\n      \"kind\": \"") + std::string(keyKindText((*keys)[i].kind)) + "\"\n    }");
            }
            out.text("\n  ]");
        }
    }
    if (!soundTracks.empty()) {
        out.text(",\n  \"soundTracks\": [\n");
        for (std::size_t i = 0; i < soundTracks.size(); ++i) {
            const RecordedSoundTrack& track = soundTracks[i];
            const std::string key = "soundTracks[" + std::to_string(i) + "].origin";
            out.text(i ? ",\n    {\n" : "    {\n");
            out.text("      \"kind\": " + Json(std::string(soundKindText(track.kind))).dump() + ",\n");
            out.text("      \"source\": " + Json(track.source).dump() + ",\n");
            out.text("      \"file\": " + Json(track.file.string()).dump() + ",\n");
            out.text("      \"timing\": " + Json(track.timing.string()).dump() + ",\n");
            out.text("      \"end\": " + Json(std::string(soundEndText(track.end))).dump() + ",\n");
            out.text("      \"reason\": " + Json(track.reason).dump() + ",\n");
            out.text("      \"origin\": " + Json(finite(track.origin, key)).dump());
            if (track.endedEarly)
                out.text(",\n      \"endedEarly\": " +
                         Json(finite(*track.endedEarly, "soundTracks[" + std::to_string(i) + "].endedEarly")).dump());
            out.text("\n    }");
        }
        out.text("\n  ]");
    }
    out.text("\n}\n");
    out.flush();
}

std::string RecordingSession::encode() const {
    std::string document;
    encode([&](std::string_view bytes) { document += bytes; });
    return document;
}

RecordingSession RecordingSession::decode(std::string_view json) {
    if (json.find_first_not_of(" \t\r\n") == std::string_view::npos) throw SessionDecodeError("events.json is empty");
    return decodeFrom(json, json.size());
}

RecordingSession RecordingSession::load(const std::filesystem::path& eventsFile) {
    std::uint64_t size = 0;
    const InputFile::Descriptor file = InputFile::open(eventsFile, InputFile::maxDescriptionBytes, size);
    if (size == 0) throw SessionDecodeError("events.json is empty");
    // Parsed straight from the file, never beyond the size measured at opening: an hour's
    // description is tens of megabytes of text that need never stand in memory whole, and
    // a file that grows meanwhile is read as it was.
    InputFile::Buffer buffer(file, size);
    std::istream in(&buffer);
    RecordingSession session = decodeFrom(in, size);
    if (buffer.error())
        throw std::runtime_error("could not read " + eventsFile.string() + ": " + std::strerror(buffer.error()));
    // A long recording's parse leaves many small blocks: give them back instead of keeping
    // them resident through the export that follows.
    malloc_trim(0);
    return session;
}

void RecordingSession::save(const std::filesystem::path& eventsFile) const {
    // Replaced atomically: a crash while writing must never leave a damaged description
    // beside a good movie.
    AtomicFile::write(eventsFile, [&](const Sink& sink) { encode(sink); });
}

}  // namespace reelwright

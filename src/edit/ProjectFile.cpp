/*
 * Turns a project into JSON text and back, and guards the file that holds it on disk. `encode`
 * builds the document member by member; `decode` parses text, checks the version before anything
 * else, then reads through `Members`, which tracks the key path so that a failure can name its
 * place. Both directions share the tables of settings fields below. `read` wraps `decode` and
 * moves a damaged file aside before reporting it, while `write` first looks at the file already
 * there and refuses to replace one of a newer version. A failed check leaves by exception, so a
 * half-read project never reaches the caller.
 */
#include "edit/ProjectFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "model/AtomicFile.h"
#include "model/InputFile.h"

namespace reelwright::ProjectFile {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;
using Document = nlohmann::ordered_json;  // keeps the members in the order written

// `damaged` puts this in front of the reason it is given, so callers pass only the part after the
// colon.
const std::string prefix = "Couldn't read your edits: ";

// Being noreturn lets the checks below go straight on to use the value they tested, as
// `Members::get` does when it dereferences `found`.
[[noreturn]] void damaged(const std::string& reason) {
    throw Error(Error::Kind::damaged, prefix + reason);
}

// ---- the look: one table of fields serves both directions ------------------------------

struct NumberField {
    const char* name;
    // A pointer to member: `s.*f.field` reaches the same field of whichever settings object is at
    // hand, for writing and for reading.
    double RenderSettings::*field;
};
struct FlagField {
    const char* name;
    bool RenderSettings::*field;
};
struct IntegerField {
    const char* name;
    std::int64_t RenderSettings::*field;
};

// `name` is the JSON key in both directions and also the key given to `SettingRanges::find`.
// Changing one makes the setting in files already saved go unnoticed, since `settingsOf` skips
// keys it doesn't find.
constexpr NumberField numberFields[] = {
    {"zoomLevel", &RenderSettings::zoomLevel},         {"idleTimeout", &RenderSettings::idleTimeout},
    {"cursorScale", &RenderSettings::cursorScale},     {"cursorSmoothing", &RenderSettings::cursorSmoothing},
    {"padding", &RenderSettings::padding},             {"backgroundBlur", &RenderSettings::backgroundBlur},
    {"narrationVolume", &RenderSettings::narrationVolume}, {"desktopVolume", &RenderSettings::desktopVolume},
};
constexpr FlagField flagFields[] = {
    {"clicksOnly", &RenderSettings::clicksOnly},
    {"motionBlur", &RenderSettings::motionBlur},
    {"clickSounds", &RenderSettings::clickSounds},
    {"keyboardSounds", &RenderSettings::keyboardSounds},
    {"followTyping", &RenderSettings::followTyping},
    {"narrationMuted", &RenderSettings::narrationMuted},
    {"desktopMuted", &RenderSettings::desktopMuted},
    {"reduceNoise", &RenderSettings::reduceNoise},
    {"muteSpedUpSound", &RenderSettings::muteSpedUpSound},
};
// Kept apart from the numbers because these are read with `Members::integer`, which refuses a
// fraction, and aren't clamped when read.
constexpr IntegerField integerFields[] = {
    {"outputWidth", &RenderSettings::outputWidth},
    {"fps", &RenderSettings::fps},
};

// ---- writing ------------------------------------------------------------------------------

double finite(double value, const std::string& key) {
    // JSON has no NaN or infinity, and the library would silently write null for them. For the
    // trim's end that null would read back as "to the recording's end", so throwing here keeps a
    // bad number from changing its meaning.
    if (!std::isfinite(value)) throw std::invalid_argument("project.json: \"" + key + "\" is not a finite number");
    return value;
}

// The library takes a braced list of pairs that each begin with a string as an object, so this
// gives {"start": 4, "end": 6} and not a list of lists.
Document range(double start, double end, const std::string& key) {
    return {{"start", finite(start, key + ".start")}, {"end", finite(end, key + ".end")}};
}

// Gives "cuts[2]" for the third cut, counting from 0, the same form that `Members::each` uses when
// reading.
std::string indexed(const char* list, std::size_t i) { return std::string(list) + "[" + std::to_string(i) + "]"; }

Document settingsDocument(const RenderSettings& s) {
    Document d = Document::object();
    for (const NumberField& f : numberFields) d[f.name] = finite(s.*f.field, std::string("settings.") + f.name);
    for (const FlagField& f : flagFields) d[f.name] = s.*f.field;
    for (const IntegerField& f : integerFields) d[f.name] = s.*f.field;
    // Exactly one of the two keys is written, and which one is there tells `settingsOf` the kind
    // of background.
    d["background"] = s.background.isGradient() ? Document{{"gradient", s.background.gradientIndex()}}
                                                : Document{{"image", s.background.imageFile().string()}};
    return d;
}

// ---- reading ------------------------------------------------------------------------------

const char* typeName(const Json& value) { return value.type_name(); }

/// The members of one JSON object, each checked for its type; a problem names the key
/// ("cuts[2].end") in the error.
class Members {
public:
    // Keeps a reference to `object`, so the parsed document must outlive this and the `Members`
    // made from it by `child` and `each`.
    Members(const Json& object, std::string path) : object_(object), path_(std::move(path)) {
        if (!object.is_object()) damaged(quoted(path_) + " must be an object, not " + typeName(object));
    }

    // True for a member that is null as well. A setting written as null therefore counts as
    // present and fails its type check instead of being skipped.
    bool has(const char* name) const { return object_.contains(name); }

    const Json& get(const char* name) const {
        const auto found = object_.find(name);
        if (found == object_.end()) damaged(quoted(key(name)) + " is missing");
        return *found;
    }

    double number(const char* name) const {
        const Json& value = get(name);
        if (!value.is_number()) wrong(name, "a number", value);
        const double d = value.get<double>();
        if (!std::isfinite(d)) damaged(quoted(key(name)) + " is too large");
        return d;
    }

    // Only an explicit null gives nothing; a missing member is still damage, because `get` throws
    // first.
    std::optional<double> numberOrNull(const char* name) const {
        if (get(name).is_null()) return std::nullopt;
        return number(name);
    }

    std::int64_t integer(const char* name) const {
        const Json& value = get(name);
        // The library holds non-negative integers as unsigned, so one above INT64_MAX passes the
        // integer test and would turn negative in the conversion: 18446744073709551615 would
        // become -1. A number written as 2.0 is a float to the library and is refused too.
        if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX))
            wrong(name, "an integer", value);
        return value.get<std::int64_t>();
    }

    bool flag(const char* name) const {
        const Json& value = get(name);
        if (!value.is_boolean()) wrong(name, "true or false", value);
        return value.get<bool>();
    }

    std::string text(const char* name) const {
        const Json& value = get(name);
        if (!value.is_string()) wrong(name, "a string", value);
        return value.get<std::string>();
    }

    /// The items of an array member, each with its key.
    template <typename Item>
    void each(const char* name, Item&& item) const {
        const Json& value = get(name);
        if (!value.is_array()) wrong(name, "a list", value);
        // Constructing `Members` requires the item to be an object, so a list of plain numbers
        // such as "splits" can't be read this way.
        for (std::size_t i = 0; i < value.size(); ++i) item(Members(value[i], key(name) + "[" + std::to_string(i) + "]"));
    }

    Members child(const char* name) const { return Members(get(name), key(name)); }

    // The root has an empty path, so its members are named without a leading dot: "trim" at the
    // root, then "trim.start" one level down.
    std::string key(const char* name) const { return path_.empty() ? name : path_ + "." + name; }
    const std::string& path() const { return path_; }
    static std::string quoted(const std::string& key) { return "\"" + key + "\""; }

private:
    [[noreturn]] void wrong(const char* name, const char* expected, const Json& value) const {
        damaged(quoted(key(name)) + " must be " + expected + ", not " + typeName(value));
    }

    const Json& object_;
    std::string path_;
};

/// The rules every range list keeps: each range in order, none running backwards.
void requireOrdered(const Members& at, double start, double end, double previousEnd, bool touchingAllowed) {
    // A range of no length, with start equal to end, passes.
    if (!(end >= start)) damaged(Members::quoted(at.path()) + " ends before it starts");
    // Callers begin with a `previousEnd` of minus infinity so that the first range passes. After a
    // range 4 to 6, one starting at 5 is refused, and one starting at 6 passes only where touching
    // is allowed.
    if (start < previousEnd || (!touchingAllowed && start == previousEnd))
        damaged(Members::quoted(at.path()) + " overlaps the one before it or is out of order");
}

RenderSettings settingsOf(const Members& m) {
    RenderSettings s;
    for (const NumberField& f : numberFields)
        if (m.has(f.name)) {
            const SettingRange* range = SettingRanges::find(f.name);
            // A number with a range is pulled into it instead of being refused; one for which
            // `find` gives nothing is taken as it stands.
            s.*f.field = range ? range->clamp(m.number(f.name)) : m.number(f.name);
        }
    for (const FlagField& f : flagFields)
        if (m.has(f.name)) s.*f.field = m.flag(f.name);
    for (const IntegerField& f : integerFields)
        if (m.has(f.name)) s.*f.field = m.integer(f.name);
    if (m.has("background")) {
        const Members background = m.child("background");
        // "gradient" wins when both keys are there, and the image is then not looked at.
        if (background.has("gradient")) s.background = BackgroundStyle::gradient(background.integer("gradient"));
        else if (background.has("image")) s.background = BackgroundStyle::image(background.text("image"));
        else damaged(Members::quoted(background.path()) + " must hold \"gradient\" or \"image\"");
    }
    return s;
}

Zoom zoomOf(const Members& m) {
    Zoom zoom{m.number("start"), m.number("end"), m.number("level"), {}};
    const SettingRange& levels = SettingRanges::zoomLevel;
    // Unlike the ranged settings, a zoom's own level outside the range is damage and isn't
    // clamped.
    if (!(zoom.level >= levels.from && zoom.level <= levels.to))
        damaged(Members::quoted(m.key("level")) + " must be between 1.25 and 4");
    const Members focus = m.child("focus");
    const std::string kind = focus.text("kind");
    if (kind == "pointer") zoom.focus.kind = ZoomFocus::Kind::pointer;
    else if (kind == "fixed") zoom.focus.kind = ZoomFocus::Kind::fixed;
    else damaged(Members::quoted(focus.key("kind")) + " must be \"pointer\" or \"fixed\"");
    // Needed for a zoom that follows the pointer too; `encode` writes both coordinates for either
    // kind.
    zoom.focus.x = focus.number("x");
    zoom.focus.y = focus.number("y");
    return zoom;
}

/// The parser's failure in the user's words, without the library's codes.
std::string parseProblem(const Json::parse_error& error, std::size_t size) {
    // The library counts bytes from 1, so in a text of 10 bytes an error at byte 11 lies past the
    // last one: the text ran out before the JSON was complete.
    if (std::string_view(error.what()).find("unexpected end of input") != std::string_view::npos || error.byte > size)
        return "the file ends too early (it was cut off)";
    return "the file is not valid JSON (the text goes wrong at byte " + std::to_string(error.byte) + ")";
}

/// The schema version of a parsed document, refusing a newer one.
void requireKnownVersion(const Members& root) {
    if (!root.has("schemaVersion")) damaged("the file has no \"schemaVersion\"");
    const std::int64_t version = root.integer("schemaVersion");
    // Has a kind of its own because `read` moves damaged files aside but must leave this one in
    // place. With `schemaVersion` at 1, a file saying 2 ends here and one saying 0 is damaged.
    if (version > schemaVersion)
        throw Error(Error::Kind::newerVersion,
                    prefix + "they were saved by a newer version of Reelwright (project format " +
                        std::to_string(version) + "; this version reads up to format " +
                        std::to_string(schemaVersion) + "). Update Reelwright to open them.");
    if (version < 1) damaged("\"schemaVersion\" must be 1 or more, not " + std::to_string(version));
}

/// Renames a damaged file to the first free "project.damaged-<n>.json" beside it; never
/// replaces another file.
fs::path moveAside(const fs::path& file) {
    for (int n = 1;; ++n) {
        const fs::path target = file.parent_path() / ("project.damaged-" + std::to_string(n) + ".json");
        // Test and rename are one step in the kernel, so a file that appears meanwhile isn't
        // replaced. If "project.damaged-1.json" is taken, the call fails with EEXIST and the loop
        // tries 2. Other failures, apart from the two handled below, return an empty path, which
        // callers take as "not moved".
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno == EEXIST) continue;
        // File systems without the no-replace rename: look first (a race only with ourselves).
        if (errno != EINVAL && errno != ENOSYS) return {};
        std::error_code error;
        // `symlink_status` doesn't follow links, so a link pointing nowhere still counts as a name
        // in use.
        if (fs::exists(fs::symlink_status(target, error))) continue;
        fs::rename(file, target, error);
        return error ? fs::path{} : target;
    }
}

}  // namespace

std::string encode(const Project& project) {
    Document d;
    d["schemaVersion"] = schemaVersion;
    // Only plus infinity becomes null. NaN or minus infinity goes through `finite` and throws.
    d["trim"] = {{"start", finite(project.trim.start, "trim.start")},
                 {"end", project.trim.end == std::numeric_limits<double>::infinity()
                             ? Document(nullptr)
                             : Document(finite(project.trim.end, "trim.end"))}};
    d["cuts"] = Document::array();
    for (std::size_t i = 0; i < project.cuts.size(); ++i)
        d["cuts"].push_back(range(project.cuts[i].start, project.cuts[i].end, indexed("cuts", i)));
    d["splits"] = Document::array();
    for (std::size_t i = 0; i < project.splits.size(); ++i)
        d["splits"].push_back(finite(project.splits[i], indexed("splits", i)));
    d["speeds"] = Document::array();
    for (std::size_t i = 0; i < project.speeds.size(); ++i) {
        const SpeedRange& s = project.speeds[i];
        Document item = range(s.start, s.end, indexed("speeds", i));
        item["speed"] = speedFactor(s.speed);
        d["speeds"].push_back(std::move(item));
    }
    // Null and an empty list differ: null means the automatic zooms, [] means that the user has
    // none.
    if (!project.zooms) {
        d["zooms"] = nullptr;
    } else {
        d["zooms"] = Document::array();
        for (std::size_t i = 0; i < project.zooms->size(); ++i) {
            const Zoom& z = (*project.zooms)[i];
            const std::string key = indexed("zooms", i);
            Document item = range(z.start, z.end, key);
            item["level"] = finite(z.level, key + ".level");
            item["focus"] = {{"kind", z.focus.kind == ZoomFocus::Kind::pointer ? "pointer" : "fixed"},
                             {"x", finite(z.focus.x, key + ".focus.x")},
                             {"y", finite(z.focus.y, key + ".focus.y")}};
            d["zooms"].push_back(std::move(item));
        }
    }
    d["settings"] = settingsDocument(project.settings);
    return d.dump(2) + "\n";
}

Project decode(std::string_view document) {
    // Caught before parsing, so that a blank file is called empty and not cut off.
    if (document.find_first_not_of(" \t\r\n") == std::string_view::npos) damaged("the file is empty");
    Json root;
    try {
        root = Json::parse(document);
    } catch (const Json::parse_error& error) {
        damaged(parseProblem(error, document.size()));
    }
    // Checked here because `Members` would name the root by its empty path in the message.
    if (!root.is_object()) damaged("the file does not hold a project");
    const Members m(root, "");
    // Comes before the other members are read, so a newer format that changed them is reported as
    // newer and not as damaged.
    requireKnownVersion(m);

    Project p;
    const Members trim = m.child("trim");
    p.trim.start = trim.number("start");
    // The reverse of `encode`: null becomes infinity, which also passes the order check below for
    // any finite start.
    p.trim.end = trim.numberOrNull("end").value_or(std::numeric_limits<double>::infinity());
    if (!(p.trim.end >= p.trim.start)) damaged("\"trim\" ends before it starts");

    double previous = -std::numeric_limits<double>::infinity();
    // Cuts may not touch: 4 to 6 followed by 6 to 8 is refused, while speeds and zooms below may
    // meet at a point.
    m.each("cuts", [&](const Members& cut) {
        p.cuts.push_back({cut.number("start"), cut.number("end")});
        requireOrdered(cut, p.cuts.back().start, p.cuts.back().end, previous, false);
        previous = p.cuts.back().end;
    });
    previous = -std::numeric_limits<double>::infinity();
    // Read by hand because the items are bare numbers. They must strictly rise, so 8.25 twice is
    // refused.
    const Json& splits = m.get("splits");
    if (!splits.is_array()) damaged("\"splits\" must be a list, not " + std::string(typeName(splits)));
    for (std::size_t i = 0; i < splits.size(); ++i) {
        if (!splits[i].is_number() || !std::isfinite(splits[i].get<double>()))
            damaged("\"" + indexed("splits", i) + "\" must be a number");
        p.splits.push_back(splits[i].get<double>());
        if (!(p.splits.back() > previous)) damaged("\"" + indexed("splits", i) + "\" is out of order or repeated");
        previous = p.splits.back();
    }
    previous = -std::numeric_limits<double>::infinity();
    m.each("speeds", [&](const Members& range) {
        const auto speed = speedOfFactor(range.number("speed"));
        if (!speed) damaged(Members::quoted(range.key("speed")) + " must be 1, 1.5, 2, 4 or 8");
        p.speeds.push_back({range.number("start"), range.number("end"), *speed});
        requireOrdered(range, p.speeds.back().start, p.speeds.back().end, previous, true);
        previous = p.speeds.back().end;
    });
    if (!m.get("zooms").is_null()) {
        // Made before the items are read, so that an empty list stays a list of the project's own
        // and doesn't fall back to the automatic zooms.
        p.zooms.emplace();
        previous = -std::numeric_limits<double>::infinity();
        m.each("zooms", [&](const Members& zoom) {
            p.zooms->push_back(zoomOf(zoom));
            requireOrdered(zoom, p.zooms->back().start, p.zooms->back().end, previous, true);
            previous = p.zooms->back().end;
        });
    }
    p.settings = settingsOf(m.child("settings"));
    return p;
}

std::optional<Project> read(const fs::path& folder) {
    const fs::path file = folder / fileName;
    std::error_code error;
    // Looks at the name itself: a link whose target is gone counts as existing and isn't mistaken
    // for a recording never edited.
    const fs::file_status status = fs::symlink_status(file, error);
    if (!fs::exists(status)) return std::nullopt;

    std::string document;
    try {
        document = InputFile::read(file, maxBytes);
        return decode(document);
    } catch (const InputFile::Refused& refused) {
        // Only a file too large to be a project is damaged; a folder or a FIFO by that name,
        // or a file the system won't let us read, is left for the user to look at.
        if (!fs::is_regular_file(fs::status(file, error)) || fs::file_size(file, error) <= maxBytes)
            throw Error(Error::Kind::unreadable, prefix + refused.what());
        // An exception thrown inside this handler isn't caught by the one below, so the file is
        // moved only once.
        const fs::path keptAs = moveAside(file);
        throw Error(Error::Kind::damaged, prefix + "the file is far larger than edits can be" +
                                              (keptAs.empty() ? "" : " (it was kept as " + keptAs.filename().string() + ")"),
                    keptAs);
    } catch (const Error& damage) {
        if (damage.kind() != Error::Kind::damaged) throw;
        const fs::path keptAs = moveAside(file);
        // The file couldn't be moved, so the first error goes on unchanged, with an empty
        // `keptAs`.
        if (keptAs.empty()) throw;
        throw Error(Error::Kind::damaged,
                    std::string(damage.what()) + " (it was kept as " + keptAs.filename().string() + ")", keptAs);
    }
}

void write(const fs::path& folder, const Project& project) {
    const fs::path file = folder / fileName;
    // Edits of a newer version stay as they are, whatever else happens: a save must not
    // turn them into an older format that drops what this version doesn't know.
    std::error_code error;
    if (fs::is_regular_file(fs::symlink_status(file, error))) {
        try {
            const Json root = Json::parse(InputFile::read(file, maxBytes));
            if (root.is_object()) requireKnownVersion(Members(root, ""));
        } catch (const Error& existing) {
            // The message is replaced because `requireKnownVersion` words it for reading. Other
            // kinds, such as a version of 0, are swallowed here and the file is written over. This
            // handler must stand before the one for std::exception, which would otherwise catch
            // `Error` as well and let the newer edits be lost.
            if (existing.kind() == Error::Kind::newerVersion)
                throw Error(Error::Kind::newerVersion,
                            "Couldn't save your edits: " + folder.string() + " holds edits of a newer version of "
                            "Reelwright, which this version won't write over.");
        } catch (const std::exception&) {
            // Damaged or unreadable: replaced by the good project below.
        }
    }
    // `encode` finishes before `AtomicFile::write` is entered, so a number that isn't finite
    // throws while the old file is still untouched.
    AtomicFile::write(file, encode(project));
}

}  // namespace reelwright::ProjectFile

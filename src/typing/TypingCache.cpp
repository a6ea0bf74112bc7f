/*
 * Saves the landing spots of a recording's key presses as JSON and hands them back only while they
 * still match the movie and the presses. A request first tries the stored document, which must
 * agree on version, movie size and modification time, and on each press's time and kind in order.
 * Otherwise detection reads the movie, and its result is written for the next request. Loading
 * reports a failure as no result, so the caller has one fallback: detecting again.
 */
#include "typing/TypingCache.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "model/AtomicFile.h"
#include "model/InputFile.h"
#include "model/JsonNumbers.h"

namespace reelwright::TypingCache {

namespace {

/// A cache for a long recording holds a few hundred bytes a second of typing.
constexpr std::uint64_t maxCacheBytes = InputFile::maxListBytes;

// Compares with the same texts that `encode` writes, so the two can't drift apart. A kind missing
// from this list would make `decode` refuse each document that holds it.
std::optional<KeyKind> kindOf(const nlohmann::json& j) {
    if (!j.is_string()) return std::nullopt;
    for (KeyKind k : {KeyKind::regular, KeyKind::space, KeyKind::enter, KeyKind::delete_})
        if (j.get<std::string>() == keyKindText(k)) return k;
    return std::nullopt;
}

// Bounds a box value to 1048576 either way, well inside an int.
std::optional<int> pixels(const nlohmann::json& j) {
    return JsonNumbers::whole(j, -(std::int64_t(1) << 20), std::int64_t(1) << 20).number;
}

}  // namespace

// The error-code overloads turn a missing movie into nothing instead of an exception. The time is
// only compared for equality, so which epoch the file clock counts from doesn't matter.
std::optional<MovieSignature> signatureOf(const std::filesystem::path& movie) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(movie, ec);
    if (ec) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(movie, ec);
    if (ec) return std::nullopt;
    return MovieSignature{bytes, std::int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  modified.time_since_epoch()).count())};
}

std::string encode(const std::vector<TypingSpot>& spots, const MovieSignature& movie) {
    nlohmann::json presses = nlohmann::json::array();
    for (const TypingSpot& s : spots) {
        nlohmann::json p = {{"t", s.t}, {"kind", keyKindText(s.kind)}};
        // A press without a landing gets no "x", and `decode` takes that absence as its sign.
        if (s.landing) {
            p["x"] = s.landing->x;
            p["y"] = s.landing->y;
            const PixelBox& r = s.landing->region;
            p["region"] = {r.x, r.y, r.width, r.height};
        }
        presses.push_back(std::move(p));
    }
    const nlohmann::json doc = {{"version", version},
                                {"movie", {{"bytes", movie.bytes}, {"modified", movie.modified}}},
                                {"presses", std::move(presses)}};
    return doc.dump(1) + "\n";
}

std::optional<std::vector<TypingSpot>> decode(std::string_view json, const MovieSignature& movie,
                                              const std::vector<KeyEvent>& keys) {
    // With exceptions off, malformed text parses to a discarded value, which isn't an object and
    // so fails the next test. That test must come first, as `value` throws on anything but an
    // object.
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (!doc.is_object() || doc.value("version", nlohmann::json()) != version) return std::nullopt;
    const nlohmann::json& m = doc.value("movie", nlohmann::json());
    if (!m.is_object() || m.value("bytes", nlohmann::json()) != movie.bytes ||
        m.value("modified", nlohmann::json()) != movie.modified)
        return std::nullopt;
    const auto presses = doc.find("presses");
    // Equal counts let the loop below index both lists with `i`.
    if (presses == doc.end() || !presses->is_array() || presses->size() != keys.size()) return std::nullopt;

    std::vector<TypingSpot> spots;
    spots.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const nlohmann::json& p = (*presses)[i];
        if (!p.is_object()) return std::nullopt;
        const auto t = JsonNumbers::finite(p.value("t", nlohmann::json())).number;
        const auto kind = kindOf(p.value("kind", nlohmann::json()));
        // The presses are the recording's own, in its order: anything else is another recording's.
        if (!t || *t != keys[i].t || !kind || *kind != keys[i].kind) return std::nullopt;
        TypingSpot s{*t, *kind, std::nullopt};
        // Once "x" is there, "y" and a region of four numbers must be too: one bad landing refuses
        // the whole document, not just its press.
        if (p.contains("x")) {
            const auto x = JsonNumbers::finite(p["x"]).number, y = JsonNumbers::finite(p.value("y", nlohmann::json())).number;
            const nlohmann::json& r = p.value("region", nlohmann::json());
            if (!x || !y || !r.is_array() || r.size() != 4) return std::nullopt;
            const auto rx = pixels(r[0]), ry = pixels(r[1]), rw = pixels(r[2]), rh = pixels(r[3]);
            // A corner may be negative, a size may not; zero passes.
            if (!rx || !ry || !rw || !rh || *rw < 0 || *rh < 0) return std::nullopt;
            s.landing = TypingSpot::Landing{*x, *y, {*rx, *ry, *rw, *rh}};
        }
        spots.push_back(s);
    }
    return spots;
}

std::optional<std::vector<TypingSpot>> load(const std::filesystem::path& folder, const std::filesystem::path& movie,
                                            const std::vector<KeyEvent>& keys) {
    const auto signature = signatureOf(movie);
    if (!signature) return std::nullopt;
    try {
        return decode(InputFile::read(folder / fileName, maxCacheBytes), *signature, keys);
    } catch (const std::exception&) {
        return std::nullopt;  // missing, not a regular file, too large: work it out again
    }
}

void save(const std::filesystem::path& folder, const MovieSignature& movie, const std::vector<TypingSpot>& spots) {
    AtomicFile::write(folder / fileName, encode(spots, movie));
}

std::vector<TypingSpot> spots(const RecordingSession& session, const std::filesystem::path& folder,
                              const TypingDetector::Progress& progress, std::stop_token stop) {
    // A session without keys counts as one with no presses, for which `detect` returns an empty
    // list before opening the movie.
    const std::vector<KeyEvent> keys = session.keys.value_or(std::vector<KeyEvent>{});
    if (auto cached = load(folder, session.videoURL, keys)) return std::move(*cached);
    // The signature from before reading: a movie that changes meanwhile leaves a stale cache.
    const auto signature = signatureOf(session.videoURL);
    // The document doesn't record the settings, so only results of the default ones may be stored.
    // An exception or cancellation leaves here, before anything is saved.
    std::vector<TypingSpot> found = TypingDetector::detect(session.videoURL, keys, session.pixelsPerPoint, {}, progress, stop);
    if (signature) {
        try {
            save(folder, *signature, found);
        } catch (const std::runtime_error&) {
            // A read-only folder: the spots are still good, only not kept.
        }
    }
    return found;
}

}  // namespace reelwright::TypingCache

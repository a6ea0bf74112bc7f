#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "typing/TypingDetector.h"

/// The typing spots of a recording, kept in its folder as "typing.json" so that the movie is
/// read for them once. The file names the movie's size and modification time: a movie that
/// changed (recovered, replaced) makes it stale, as do presses other than the recording's
/// and a file of another version. A cache never fails its user: a file that is missing,
/// stale, unreadable or malformed is simply not used, and one that can't be written is
/// skipped. Stateless; any thread (one writer per folder at a time).
///
/// The document: {"version": 1, "movie": {"bytes": 123, "modified": 1700000000123456789},
///   "presses": [{"t": 1.25, "kind": "regular", "x": 412, "y": 306, "region": [400, 300, 12, 12]},
///               {"t": 1.5, "kind": "enter"}]}  (a press without "x" has no landing)
namespace reelwright::TypingCache {

inline constexpr std::string_view fileName = "typing.json";
/// Raised whenever the detection rule or the document changes, so that older results go.
inline constexpr int version = 1;

/// What identifies one state of a movie file.
struct MovieSignature {
    std::uintmax_t bytes = 0;
    std::int64_t modified = 0;  ///< nanoseconds since the epoch
    friend bool operator==(const MovieSignature&, const MovieSignature&) = default;
};

/// The movie's signature now, or nothing when it can't be read.
std::optional<MovieSignature> signatureOf(const std::filesystem::path& movie);

std::string encode(const std::vector<TypingSpot>& spots, const MovieSignature& movie);
/// The spots of a document made for `movie` and exactly these presses, else nothing.
std::optional<std::vector<TypingSpot>> decode(std::string_view json, const MovieSignature& movie,
                                              const std::vector<KeyEvent>& keys);

/// The cached spots in `folder` for the movie and presses, or nothing.
std::optional<std::vector<TypingSpot>> load(const std::filesystem::path& folder, const std::filesystem::path& movie,
                                            const std::vector<KeyEvent>& keys);
/// Writes the cache atomically (`AtomicFile`). Throws std::runtime_error when it can't.
void save(const std::filesystem::path& folder, const MovieSignature& movie, const std::vector<TypingSpot>& spots);

/// The spots of a recording whose folder is `folder`: from the cache when it is fresh, else
/// detected from the session's movie with the default settings and cached. Throws as
/// `TypingDetector::detect` does (nothing is cached then).
std::vector<TypingSpot> spots(const RecordingSession& session, const std::filesystem::path& folder,
                              const TypingDetector::Progress& progress = {}, std::stop_token stop = {});

}  // namespace reelwright::TypingCache

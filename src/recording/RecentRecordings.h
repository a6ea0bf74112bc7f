#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

/// The recordings the start screen lists: every finished recording folder (a movie and its
/// description) in the recordings folder, newest first, each with when it was made, how
/// long it lasts and a small picture of its first frame. Stateless; any thread (the slow
/// part, reading movies, belongs off the GUI thread).
namespace reelwright::RecentRecordings {

struct Entry {
    std::filesystem::path folder;
    /// When it was made (see `madeAt`).
    std::optional<std::chrono::system_clock::time_point> made;
    /// Its movie's length in seconds; 0 when the movie can't be read.
    double duration = 0;
    /// A PNG of its first frame, `thumbnailWidth` wide; empty when none could be made.
    std::filesystem::path thumbnail;
};

inline constexpr int thumbnailWidth = 160;

/// At most `limit` recordings under `recordings`, newest first. Thumbnails are kept in
/// `thumbnails` (made once per movie, named after the movie's path, size and time).
std::vector<Entry> list(const std::filesystem::path& recordings, const std::filesystem::path& thumbnails,
                        std::size_t limit = 30);

/// When the recording in `folder` was made: the start time its name holds ("Recording
/// 2025-03-07 at 14.05.09", see RecordingFolders::newRecordingFolder), else when its movie
/// was last written to. Nothing when neither can be read.
std::optional<std::chrono::system_clock::time_point> madeAt(const std::filesystem::path& folder);

}  // namespace reelwright::RecentRecordings

/*
 * Finds finished recordings in a folder and describes each by date, length and thumbnail. Listing
 * first collects and dates the folders, sorts and trims them, and only then opens the movies of
 * those that remain. Thumbnails persist on disk between calls under a name derived from the
 * movie's state, so an unchanged movie is not decoded again for its picture. A movie that can't be
 * read still gets an entry, without length or picture.
 */
#include "recording/RecentRecordings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "compose/ImageRender.h"
#include "media/MovieReader.h"
#include "recording/RecordingFolders.h"
#include "render/FrameSelector.h"

namespace reelwright::RecentRecordings {

namespace fs = std::filesystem;

namespace {

using TimePoint = std::chrono::system_clock::time_point;

// File times use their own clock, so the value is converted to system time to be comparable with
// dates parsed from folder names.
std::optional<TimePoint> writtenAt(const fs::path& file) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return std::chrono::time_point_cast<TimePoint::duration>(fs::file_time_type::clock::to_sys(written));
}

/// A name for a thumbnail that changes with the movie (its path, size and time): FNV-1a.
std::string fingerprint(const std::string& key) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : key) hash = (hash ^ c) * 0x100000001b3ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

/// The thumbnail of `movie` in `thumbnails`, made from its first frame unless already there.
fs::path thumbnailOf(const fs::path& movie, const fs::path& thumbnails) {
    std::error_code ec;
    const std::optional<TimePoint> written = writtenAt(movie);
    // A rewritten movie gets a new key and so a new thumbnail file; the one under the old name is
    // not removed here. A failed size or time lookup still yields a key, and opening the movie
    // then decides the outcome.
    const std::string key = movie.string() + '|' + std::to_string(fs::file_size(movie, ec)) + '|' +
                            std::to_string(written ? written->time_since_epoch().count() : 0);
    const fs::path file = thumbnails / (fingerprint(key) + ".png");
    if (fs::exists(file, ec)) return file;
    try {
        MovieReader reader(movie);
        const std::optional<VideoFrame> first = reader.next();
        if (!first || first->width < 1 || first->height < 1) return {};
        const double scale = double(thumbnailWidth) / first->width;
        // A 1920x1080 frame scales by 160/1920 to a height of 90. A very flat one, say 5000x10,
        // would round to 0, so at least one row is kept.
        const int height = std::max(1, int(std::lround(first->height * scale)));
        std::vector<std::uint8_t> pixels(std::size_t(thumbnailWidth) * height * 4);
        renderBGRA(imageOf(*first).scaled(scale), {0, 0, thumbnailWidth, height}, pixels.data(), thumbnailWidth * 4);
        fs::create_directories(thumbnails, ec);
        // Written aside and renamed, so that a reader never sees half a picture.
        const fs::path part = file.string() + ".part";
        writePNG(part, pixels.data(), thumbnailWidth, height, thumbnailWidth * 4);
        fs::rename(part, file, ec);
        return ec ? fs::path() : file;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::optional<TimePoint> madeAt(const fs::path& folder) {
    // "Recording 2025-03-07 at 14.05.09", perhaps followed by " 2": the local start time.
    const std::string name = folder.filename().string();
    std::tm local{};
    int consumed = 0;
    // %n stores how many characters were read but is not counted in the result, so a full match
    // returns 6. Whatever follows that position is then checked separately.
    const bool named = std::sscanf(name.c_str(), "Recording %4d-%2d-%2d at %2d.%2d.%2d%n", &local.tm_year,
                                   &local.tm_mon, &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec,
                                   &consumed) == 6;
    const std::string rest = named ? name.substr(std::size_t(consumed)) : std::string();
    // Accepts a space followed by digits only, such as " 2"; any other ending makes the name count
    // as foreign, and the movie's file time is used.
    const bool numbered = rest.size() > 1 && rest[0] == ' ' && rest.find_first_not_of("0123456789", 1) == std::string::npos;
    if (named && (rest.empty() || numbered)) {
        // std::tm counts years from 1900 and months from 0, so 2025-03 becomes 125 and 2.
        local.tm_year -= 1900;
        local.tm_mon -= 1;
        local.tm_isdst = -1;  // whichever applied then
        if (const std::time_t t = std::mktime(&local); t != std::time_t(-1))
            return std::chrono::system_clock::from_time_t(t);
    }
    return writtenAt(folder / RecordingFolders::movieName);
}

std::vector<Entry> list(const fs::path& recordings, const fs::path& thumbnails, std::size_t limit) {
    std::vector<Entry> found;
    std::error_code ec;
    for (fs::directory_iterator it(recordings, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        // Separate from the loop's error code: a folder lacking one of the files must be skipped,
        // not end the whole listing.
        std::error_code e;
        if (!fs::is_regular_file(folder / RecordingFolders::movieName, e) ||
            !fs::is_regular_file(folder / RecordingFolders::eventsName, e))
            continue;
        found.push_back({folder, madeAt(folder), 0, {}});
    }
    // An empty date compares lower than any real one, so undated recordings come last. Equal dates
    // fall back to the folder path, greater first, which keeps the order stable between calls.
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        return a.made != b.made ? a.made > b.made : a.folder > b.folder;
    });
    // Trimmed before any movie is opened, so the slow work is bounded by the limit and not by the
    // size of the folder.
    if (found.size() > limit) found.resize(limit);
    for (Entry& e : found) {
        const fs::path movie = e.folder / RecordingFolders::movieName;
        try {
            // A failed probe leaves the duration at 0 and the entry in the list.
            e.duration = MovieReader::probe(movie).duration;
        } catch (const std::exception&) {
        }
        e.thumbnail = thumbnailOf(movie, thumbnails);
    }
    return found;
}

}  // namespace reelwright::RecentRecordings

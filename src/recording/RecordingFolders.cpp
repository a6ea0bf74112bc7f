/*
 * Works out where recordings go and what their folders and exports are called. The videos folder
 * comes from the first source that gives a path: the user-dirs.dirs file, the environment, then a
 * default under home. Both configured sources pass through the same expansion, and both kinds of
 * name share one local-time formatter. Nothing here creates a folder; the disk is only read.
 */
#include "recording/RecordingFolders.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>

namespace reelwright::RecordingFolders {

namespace fs = std::filesystem;

namespace {

fs::path home() {
    const char* h = std::getenv("HOME");
    return h && *h ? fs::path(h) : fs::path("/");
}

/// A value of user-dirs.dirs: a quoted path where "$HOME" stands for the home folder
/// (the only expansion the format allows); a relative path counts from home.
std::optional<fs::path> expand(std::string value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value.compare(i, 5, "$HOME") == 0) {
            out += home().string();
            // With the loop's own increment this skips the five characters of "$HOME".
            i += 4;
        } else if (value[i] == '\\' && i + 1 < value.size()) {
            out += value[++i];
        } else {
            out += value[i];
        }
    }
    fs::path p(out);
    if (p.is_relative()) p = home() / p;
    return p.lexically_normal();
}

// A missing or unreadable file yields no lines and so no result, which sends `videosFolder` on to
// the environment.
std::optional<fs::path> fromUserDirs() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const fs::path base = config && *config ? fs::path(config) : home() / ".config";
    std::ifstream in(base / "user-dirs.dirs");
    std::optional<fs::path> found;
    for (std::string line; std::getline(in, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        constexpr std::string_view key = "XDG_VIDEOS_DIR=";
        if (line.compare(0, key.size(), key) != 0) continue;
        // Trailing blanks and a carriage return must go first, since `expand` strips the quotes
        // only when the closing one is the last character.
        const std::size_t end = line.find_last_not_of(" \t\r");
        // An empty last value also wins: it resets `found` to nothing.
        found = expand(line.substr(key.size(), end + 1 - key.size()));  // the last one wins, as in a shell
    }
    return found;
}

std::string format(std::chrono::system_clock::time_point when, const char* pattern) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    // The expanded pattern must fit in 63 characters plus the terminator; the timestamp takes 22.
    char text[64];
    std::strftime(text, sizeof text, pattern, &local);
    return text;
}

}  // namespace

fs::path videosFolder() {
    if (auto p = fromUserDirs()) return *p;
    if (const char* v = std::getenv("XDG_VIDEOS_DIR"); v && *v) {
        if (auto p = expand(v)) return *p;
    }
    return home() / "Videos";
}

fs::path recordingsFolder(const fs::path& videos) { return videos / "Reelwright"; }

std::string timestamp(std::chrono::system_clock::time_point when) { return format(when, "%Y-%m-%d at %H.%M.%S"); }

fs::path newRecordingFolder(const fs::path& recordings, std::chrono::system_clock::time_point when) {
    const std::string name = "Recording " + timestamp(when);
    fs::path folder = recordings / name;
    std::error_code ec;
    // On a file system error `exists` returns false, so the loop ends with the current name
    // instead of throwing.
    for (int n = 2; fs::exists(folder, ec); ++n) folder = recordings / (name + " " + std::to_string(n));
    return folder;
}

std::string exportFileName(std::chrono::system_clock::time_point when) {
    return "Reelwright " + timestamp(when) + ".mp4";
}

// A journal alone is enough, so a recording cut short still counts; a failed lookup counts as
// absent.
bool holdsRecording(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / movieName, ec) || fs::exists(folder / eventsName, ec) ||
           fs::exists(folder / journalName, ec);
}

}  // namespace reelwright::RecordingFolders

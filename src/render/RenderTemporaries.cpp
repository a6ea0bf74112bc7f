#include "render/RenderTemporaries.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include "media/TemporaryName.h"

namespace reelwright::RenderTemporaries {

namespace {

constexpr std::string_view prefix = "Reelwright-render-";

/// The process id in a name `name` made, or 0 for any other name.
pid_t ownerOf(std::string_view file) {
    if (file.substr(0, prefix.size()) != prefix) return 0;
    file.remove_prefix(prefix.size());
    pid_t pid = 0;
    std::size_t digits = 0;
    while (digits < file.size() && digits < 10 && std::isdigit(static_cast<unsigned char>(file[digits])))
        pid = pid * 10 + (file[digits++] - '0');
    if (digits == 0 || digits >= file.size() || file[digits] != '-') return 0;
    file.remove_prefix(digits + 1);
    // A UUID in the form `randomUUID` writes, then one of our extensions.
    if (file.size() < 36) return 0;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = file[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))) return 0;
    }
    const std::string_view extension = file.substr(36);
    return extension == ".mp4" || extension == ".m4a" || extension == ".webm" || extension == ".gif" ? pid : 0;
}

}  // namespace

std::string name(std::string_view extension) {
    return temporaryName("render-" + std::to_string(getpid()), extension);
}

void removeStale(const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t owner = ownerOf(it->path().filename().native());
        if (owner <= 0 || owner == getpid()) continue;
        // Only a process that is certainly gone: a live one (or one we may not signal) keeps its files.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        if (!it->is_regular_file(ec) || ec) {
            ec.clear();
            continue;
        }
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
}

void removeOwn(const std::filesystem::path& folder) {
    std::error_code ec;
    std::vector<std::filesystem::path> own;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (ownerOf(it->path().filename().native()) == getpid()) own.push_back(it->path());
    for (const auto& file : own) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

}  // namespace reelwright::RenderTemporaries

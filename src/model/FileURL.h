#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace reelwright::FileURL {

/// "file://" URL of an absolute path, percent-encoded (a space becomes %20,
/// non-ASCII bytes are escaped as UTF-8).
std::string fromPath(const std::filesystem::path& absolutePath);

/// The path of a "file:" URL, percent-decoded; nothing when the text is not a
/// valid URL or not a file URL with an absolute path.
std::optional<std::filesystem::path> toPath(std::string_view url);

}  // namespace reelwright::FileURL

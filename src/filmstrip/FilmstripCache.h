#pragma once

#include <filesystem>
#include <optional>

#include "filmstrip/Filmstrip.h"

namespace reelwright {

/// The filmstrip kept beside a recording: "filmstrip.png" (the pictures as `Filmstrip`
/// stacks them) and "filmstrip.json" (the times, the picture size, and the size and
/// modification time of the movie it was made from). A strip whose movie changed since, or
/// whose files don't agree, is not loaded: it is made again.
///
/// Stateless; any thread. Concurrent writers to one folder leave one whole strip.
namespace FilmstripCache {

inline constexpr const char* pictureName = "filmstrip.png";
inline constexpr const char* indexName = "filmstrip.json";

/// The strip kept in `folder` for `movie` at `thumbHeight`; nothing when there is none, it
/// is damaged, or it was made from another movie, another version of it, or another height.
std::optional<Filmstrip> load(const std::filesystem::path& folder, const std::filesystem::path& movie,
                              int thumbHeight);

/// Keeps `strip` of `movie` in `folder`. Throws std::runtime_error when it can't be written.
void save(const std::filesystem::path& folder, const std::filesystem::path& movie, const Filmstrip& strip);

}  // namespace FilmstripCache

}  // namespace reelwright

#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "render/ExportChoices.h"

/// The export choices last used, kept beside the look (`LookFile`) so that the next export
/// offers them first: "$XDG_CONFIG_HOME/reelwright/export.json" (~/.config when unset), e.g.
///
///   {"size": "720p", "shape": "9:16", "container": "gif", "video": "gif", "fps": 15,
///    "quality": "standard"}
///
/// Sizes and shapes by `ExportCanvas`'s names, the format by `ExportFormats`'s. A missing, oversized or damaged file, or one naming a combination that isn't offered,
/// gives the defaults: remembered choices are a convenience, never a reason not to export.
/// Stateless; any thread, one writer at a time.
namespace reelwright::ExportChoicesFile {

inline constexpr std::string_view fileName = "export.json";

/// The largest file read; the choices are well under a hundred bytes.
inline constexpr std::uintmax_t maxBytes = 16 * 1024;

/// Where the choices are kept for this user: beside `LookFile::defaultPath()`; empty when
/// neither XDG_CONFIG_HOME nor HOME is set.
std::filesystem::path defaultPath();

/// The choices in `file`, or the defaults (`ExportChoices{}`) when it can't be read as such.
ExportChoices read(const std::filesystem::path& file);

/// Writes `choices` to `file` atomically (`AtomicFile::write`), making its folder. Throws
/// std::runtime_error ("Could not write …") when the system refuses.
void write(const std::filesystem::path& file, const ExportChoices& choices);

}  // namespace reelwright::ExportChoicesFile

#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "model/RenderSettings.h"

/// The look last used, kept in the user's config folder so that the next new recording
/// starts with it: "$XDG_CONFIG_HOME/reelwright/look.json" (~/.config when unset), the
/// settings in the form "project.json" keeps them. A missing, oversized or damaged file
/// gives the defaults: the look is a convenience, never a reason not to open the editor.
/// Stateless; any thread, one writer at a time.
namespace reelwright::LookFile {

inline constexpr std::string_view fileName = "look.json";

/// The largest file read; a look is well under a kilobyte.
inline constexpr std::uintmax_t maxBytes = 64 * 1024;

/// Where the look is kept for this user; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::filesystem::path defaultPath();

/// The look in `file`, or `defaults` when it can't be read as one; a setting the file
/// doesn't name (it was written before the setting existed) takes its value in `defaults`.
RenderSettings read(const std::filesystem::path& file, const RenderSettings& defaults = {});

/// Writes `settings` to `file` atomically (`AtomicFile::write`), making its folder. Throws
/// std::runtime_error ("Could not write …") when the system refuses.
void write(const std::filesystem::path& file, const RenderSettings& settings);

}  // namespace reelwright::LookFile

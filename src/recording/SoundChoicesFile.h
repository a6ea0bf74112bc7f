#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

/// The sound the user last chose to record beside the screen, kept between runs in
/// "$XDG_CONFIG_HOME/reelwright/sound.json" (~/.config when unset):
/// {"microphone": "<source name>", "desktopSound": true}. A missing, oversized or damaged
/// file gives no sound at all: nothing is ever recorded that the user has not chosen.
/// Stateless; any thread, one writer at a time.
namespace reelwright::SoundChoicesFile {

/// What the user chose. A plain value.
struct Choices {
    std::string microphone;  ///< the source's name; empty: no microphone
    bool desktopSound = false;
    bool operator==(const Choices&) const = default;
};

inline constexpr std::string_view fileName = "sound.json";
inline constexpr std::uintmax_t maxBytes = 16 * 1024;

/// Where the choices are kept for this user; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::filesystem::path defaultPath();

/// The choices in `file`, or none when it can't be read as such.
Choices read(const std::filesystem::path& file);

/// Writes `choices` to `file` atomically (`AtomicFile::write`), making its folder. Throws
/// std::runtime_error ("Could not write …") when the system refuses.
void write(const std::filesystem::path& file, const Choices& choices);

}  // namespace reelwright::SoundChoicesFile

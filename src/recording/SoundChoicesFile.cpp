/*
 * Keeps the user's sound choice as a small JSON object, at a path taken from the environment, and
 * turns it into a plain value and back. Reading reports no error: a failed check gives default
 * Choices, which record nothing. Writing uses the same two keys that reading looks up.
 */
#include "recording/SoundChoicesFile.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "model/AtomicFile.h"

namespace reelwright {

namespace fs = std::filesystem;

fs::path SoundChoicesFile::defaultPath() {
    // XDG: a relative XDG_CONFIG_HOME is invalid and is ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && fs::path(config).is_absolute())
        return fs::path(config) / "reelwright" / fileName;
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "reelwright" / fileName;
    return {};
}

SoundChoicesFile::Choices SoundChoicesFile::read(const fs::path& file) {
    std::error_code ec;
    if (file.empty() || !fs::is_regular_file(file, ec)) return {};
    const std::uintmax_t size = fs::file_size(file, ec);
    // The size is checked before the buffer is made, so an oversized file costs no memory.
    if (ec || size > maxBytes) return {};
    std::ifstream in(file, std::ios::binary);
    std::string text(size, '\0');
    if (!in.read(text.data(), std::streamsize(size))) return {};
    // With exceptions off, bad JSON, an empty file included, gives a discarded value that fails
    // the object test.
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (!root.is_object()) return {};
    Choices choices;
    // Each member on its own: one of the wrong type is only that choice not made.
    if (const auto mic = root.find("microphone"); mic != root.end() && mic->is_string()) choices.microphone = *mic;
    if (const auto desktop = root.find("desktopSound"); desktop != root.end() && desktop->is_boolean())
        choices.desktopSound = *desktop;
    return choices;
}

void SoundChoicesFile::write(const fs::path& file, const Choices& choices) {
    std::error_code ec;
    // A failure here is ignored, because the write below fails too when the folder is missing.
    fs::create_directories(file.parent_path(), ec);
    const nlohmann::json root = {{"microphone", choices.microphone}, {"desktopSound", choices.desktopSound}};
    AtomicFile::write(file, root.dump(2) + "\n");
}

}  // namespace reelwright

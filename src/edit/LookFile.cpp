/*
 * Finds, reads and writes the user's saved look. Settings pass through `ProjectFile` as part of an
 * otherwise default project, so they share its format. Reading falls back to the caller's defaults
 * at each check, while writing lets errors reach the caller.
 */
#include "edit/LookFile.h"

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "edit/ProjectFile.h"
#include "model/AtomicFile.h"

namespace reelwright {

namespace fs = std::filesystem;

fs::path LookFile::defaultPath() {
    // XDG: a relative XDG_CONFIG_HOME is invalid and is ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && fs::path(config).is_absolute())
        return fs::path(config) / "reelwright" / fileName;
    // An empty HOME counts as unset; otherwise the path would come out relative to the working
    // folder.
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "reelwright" / fileName;
    return {};
}

RenderSettings LookFile::read(const fs::path& file, const RenderSettings& defaults) {
    std::error_code ec;
    if (file.empty() || !fs::is_regular_file(file, ec)) return defaults;
    const std::uintmax_t size = fs::file_size(file, ec);
    // Checked before the text is allocated, so a huge file costs no memory.
    if (ec || size > maxBytes) return defaults;
    std::ifstream in(file, std::ios::binary);
    std::string text;
    text.resize(size);
    // A file that shrank after it was measured fails here, as a short read sets the stream's fail
    // state.
    if (!in.read(text.data(), std::streamsize(size))) return defaults;
    try {
        // The look travels as a project that changes nothing else: one reader and writer of settings.
        return ProjectFile::decode(text, defaults).settings;
    } catch (const std::exception&) {
        return defaults;
    }
}

void LookFile::write(const fs::path& file, const RenderSettings& settings) {
    std::error_code ec;
    // An error is ignored here because the write below fails if the folder is missing.
    fs::create_directories(file.parent_path(), ec);
    Project look;
    look.settings = settings;
    AtomicFile::write(file, ProjectFile::encode(look));
}

}  // namespace reelwright

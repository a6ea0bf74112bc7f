#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

/// Whole-file writes that a crash can't leave half done.
namespace reelwright::AtomicFile {

/// Writes `bytes` to a fresh temporary file in `file`'s folder, flushes it to the disk
/// (fsync) and renames it over `file`, then syncs the folder so the rename itself is kept.
/// Readers see either the earlier file or the new one, never a mix or a truncated file.
/// On failure the temporary file is removed, `file` is left as it was, and
/// std::runtime_error says "Could not write <file>: <reason>". Any thread.
void write(const std::filesystem::path& file, std::string_view bytes);

/// The same, with the contents produced piece by piece: `produce` is called once and hands
/// each piece to the writer it receives. An exception from `produce` leaves `file` as it was
/// and passes on.
void write(const std::filesystem::path& file,
           const std::function<void(const std::function<void(std::string_view)>&)>& produce);

}  // namespace reelwright::AtomicFile

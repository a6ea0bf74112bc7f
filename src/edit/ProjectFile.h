#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "edit/Project.h"

/// "project.json", the user's edits of one recording, kept beside its "events.json". A
/// recording never edited has no such file, and reading it then gives nothing, so such a
/// recording opens exactly as before. The document carries a schema version: a file from a
/// newer version of the program is refused as it is, never guessed at and never written
/// over. Stateless; any thread, one writer per folder at a time.
///
///     {
///       "schemaVersion": 1,
///       "trim": {"start": 1.5, "end": null},            // null: to the recording's end
///       "cuts": [{"start": 4, "end": 6}],
///       "splits": [8.25],
///       "speeds": [{"start": 8.25, "end": 12, "speed": 2}],
///       "zooms": null,                                  // null: the automatic zooms
///       "settings": {"zoomLevel": 2, ..., "background": {"gradient": 0}}
///     }
namespace reelwright::ProjectFile {

/// The version this program writes and the newest it reads.
inline constexpr std::int64_t schemaVersion = 1;

/// The name of the file in a recording's folder.
inline constexpr std::string_view fileName = "project.json";

/// The largest file read; a project is a few kilobytes, even with thousands of cuts.
inline constexpr std::uint64_t maxBytes = std::uint64_t(16) << 20;

/// Edits that can't be read (or written over). `what()` is the user's sentence, beginning
/// "Couldn't read your edits: " (from `read` and `decode`) or "Couldn't save your edits: "
/// (from `write`).
class Error : public std::runtime_error {
public:
    enum class Kind {
        damaged,       ///< not a valid project: moved aside (see `keptAs`) when it was a file
        newerVersion,  ///< written by a newer version: left where it is
        unreadable,    ///< not a regular file, or the system refused to read it: left where it is
    };
    Error(Kind kind, const std::string& message, std::filesystem::path keptAs = {})
        : std::runtime_error(message), kind_(kind), keptAs_(std::move(keptAs)) {}
    Kind kind() const { return kind_; }
    /// Where a damaged file now is ("project.damaged-1.json" beside it); empty otherwise.
    const std::filesystem::path& keptAs() const { return keptAs_; }

private:
    Kind kind_;
    std::filesystem::path keptAs_;
};

/// The document of `project`, pretty-printed; doubles in their shortest round-tripping form.
/// Throws std::invalid_argument naming the key when a number is not finite (an infinite trim
/// end, "to the end", is written as null).
std::string encode(const Project& project);

/// The project of a document. Throws `Error` (damaged, or newerVersion) naming the key and the
/// problem. Missing settings take theirs in `defaults` and ranged settings are clamped to their
/// `SettingRanges`; every other member must be present and keep the project's rules.
Project decode(std::string_view document, const RenderSettings& defaults = {});

/// The edits in `folder`: nothing when it has no "project.json". A damaged file is renamed to
/// "project.damaged-<n>.json" (the first free n from 1) before the `Error` is thrown, so that
/// nothing is lost and the next save starts afresh. Missing settings as in `decode`.
std::optional<Project> read(const std::filesystem::path& folder, const RenderSettings& defaults = {});

/// Writes "project.json" in `folder` atomically (`AtomicFile::write`). Throws `Error`
/// (newerVersion) rather than replace edits of a newer version, and std::runtime_error
/// ("Could not write …") when the system refuses.
void write(const std::filesystem::path& folder, const Project& project);

}  // namespace reelwright::ProjectFile

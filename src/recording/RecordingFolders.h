#pragma once

#include <chrono>
#include <filesystem>
#include <string>

/// Where recordings live and what their files are called. Stateless; any thread.
namespace reelwright::RecordingFolders {

inline constexpr const char* movieName = "raw.mov";       ///< the capture
inline constexpr const char* eventsName = "events.json";  ///< its description
/// The crash journal kept while a recording runs (see `RecordingJournal`).
inline constexpr const char* journalName = "journal.rwj";
/// The journal once its recording was recovered: kept (the events can be rebuilt from it
/// again), under a name that no longer marks the folder as left by a crash.
inline constexpr const char* recoveredJournalName = "journal.recovered.rwj";
/// Where a damaged description goes when it is rebuilt from the journal: kept, not deleted.
inline constexpr const char* damagedEventsName = "events.damaged.json";

/// The user's videos folder as the XDG user directories give it: XDG_VIDEOS_DIR from
/// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset), else the variable of that name
/// in the environment, else ~/Videos. A windowed caller may pass its toolkit's answer to
/// `recordingsFolder` instead.
std::filesystem::path videosFolder();

/// `videos` / "Reelwright": the folder holding every recording folder.
std::filesystem::path recordingsFolder(const std::filesystem::path& videos = videosFolder());

/// Local date and time as "yyyy-MM-dd at HH.mm.ss" (e.g. "2025-03-07 at 14.05.09").
std::string timestamp(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

/// `recordings` / ("Recording " + `timestamp(when)`). When that folder already exists (two
/// recordings within one second), " 2", " 3", … is appended so an earlier one is never reused.
std::filesystem::path newRecordingFolder(const std::filesystem::path& recordings,
                                         std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

/// The name an export is proposed under: "Reelwright " + `timestamp(when)` + ".mp4".
std::string exportFileName(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

/// Whether `folder` holds a recording (a movie or a description), made or begun.
bool holdsRecording(const std::filesystem::path& folder);

}  // namespace reelwright::RecordingFolders

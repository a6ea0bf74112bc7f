#pragma once

#include <filesystem>
#include <string>

/// The desktop's trash in the freedesktop.org layout (version 1.0), shared with file
/// managers: a trashed item moves into "files/" of a trash folder, beside an
/// "info/<name>.trashinfo" that records where it came from and when, so that a file
/// manager lists it and can put it back. Stateless; any thread.
///
/// Which trash: the home trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash) for an
/// item on the same file system; otherwise the trash at the top of the item's own file
/// system ($topdir/.Trash/$uid where the administrator made a sticky $topdir/.Trash, else
/// $topdir/.Trash-$uid), since moving between file systems would copy.
namespace reelwright::Trash {

/// Moves `item` (a file or a whole folder) to the trash; returns where it now is. Throws
/// std::runtime_error, with the text the user sees, when it can't (it then stays in place).
std::filesystem::path moveToTrash(const std::filesystem::path& item);

/// `path` as a trash info file's Path value: every byte but the unreserved characters of
/// RFC 2396 and "/" escaped as %XX (e.g. "/home/a/My 100%.mov" → "/home/a/My%20100%25.mov").
std::string escapedPath(const std::string& path);

/// The trash folder for an item at `item` (see above); created as needed with its "files"
/// and "info" folders.
std::filesystem::path trashFor(const std::filesystem::path& item);

}  // namespace reelwright::Trash

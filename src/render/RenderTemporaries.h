#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace reelwright {

/// Names of the renderer's temporary files, and the clean-up of those a killed render left.
///
/// A render names its temporaries "Reelwright-render-<process id>-<UUID><extension>", beside
/// the destination and in the temporary folder. A render killed outright (SIGKILL, power
/// loss) can't delete them; the next render removes them once their process is gone.
namespace RenderTemporaries {

/// A fresh temporary name of this process, e.g. "Reelwright-render-4711-<UUID>.mp4".
std::string name(std::string_view extension);

/// Deletes from `folder` (not its subfolders) the files named as `name` names them whose
/// process no longer runs; every other file is left alone, and errors are ignored.
void removeStale(const std::filesystem::path& folder);

/// Deletes from `folder` the files `name` made for this process, for a run that must end
/// before its render can clean up (a forced end after an interrupt); errors are ignored.
void removeOwn(const std::filesystem::path& folder);

}  // namespace RenderTemporaries

}  // namespace reelwright

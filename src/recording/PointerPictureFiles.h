#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "model/RecordingSession.h"

/// The pointer's pictures kept in a recording folder beside "events.json": "pointers.json"
/// lists each change of picture (its time and which picture) and each picture's hot spot;
/// the pictures themselves are PNG files ("pointer-1.png", …), one per distinct picture.
/// Stateless; any thread.
namespace reelwright::PointerPictureFiles {

inline constexpr const char* listName = "pointers.json";
/// Pictures larger than this a side, or more of them, or more pixels in all, are not read: a
/// pointer is small (a 64-point pointer at four pixels a point is 256 pixels a side).
inline constexpr int maxSide = 256;
inline constexpr std::size_t maxPictures = 64;
inline constexpr std::uint64_t maxTotalPixels = std::uint64_t(1) << 20;  // sixteen at the largest side
inline constexpr std::size_t maxChanges = 1'000'000;

/// Writes `pictures` (changes in time order; changes to the same picture share its pixels)
/// into `folder`, replacing what an earlier save wrote; writes nothing for an empty list.
/// Throws std::runtime_error when a file can't be written.
void save(const std::filesystem::path& folder, const std::vector<PointerPicture>& pictures);

/// The pictures `folder` holds; empty when it holds none or they can't be read as a whole
/// (the recording then shows the theme's arrow, as it would without them): a list or picture
/// that is not a regular file (a picture that is a symbolic link included), a list that is
/// not JSON or lacks its two lists, a picture that is not PNG, or pictures beyond the pixel
/// budget. A list that holds more pictures or changes than the limits above, or a number out
/// of all proportion (a picture's index that is no whole number below `maxPictures`, a time
/// that is not finite, a hot spot further than a side away), is refused instead:
/// `InputFile::Refused` naming the file and the member. Unknown members are dropped as the
/// list is parsed, and it is read no further than its size at opening.
std::vector<PointerPicture> load(const std::filesystem::path& folder);

}  // namespace reelwright::PointerPictureFiles

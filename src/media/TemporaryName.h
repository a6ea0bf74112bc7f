#pragma once

#include <string>
#include <string_view>

namespace reelwright {

/// A fresh random (version 4) UUID in its standard upper-case text form, from the
/// kernel's random source. Throws std::system_error when there is none.
std::string randomUUID();

/// "Reelwright-" + `tag` + "-" (the tag and its dash left out when empty) + a fresh
/// UUID + `extension`: the name of a temporary file of ours.
std::string temporaryName(std::string_view tag, std::string_view extension);

}  // namespace reelwright

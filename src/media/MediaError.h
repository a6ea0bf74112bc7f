#pragma once

#include <stdexcept>
#include <string>

namespace reelwright {

/// An error of the media libraries (a movie that can't be opened, a file that can't be
/// written, an encoder that refuses its settings); `what()` is the text the user sees,
/// naming the file and the library's reason.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace reelwright

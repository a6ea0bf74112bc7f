#pragma once

#include <stdexcept>
#include <string>

namespace reelwright {

/// An error of the sound server or a sound source; `what()` is the text the user sees.
class SoundError : public std::runtime_error {
public:
    enum class Kind { noServer, noSuchSource, failed };

    /// No sound server answered within the time allowed; `why` is the client library's text.
    /// Shown as "No sound server is running (<why>)."
    static SoundError noServer(const std::string& why) {
        return SoundError(Kind::noServer, "No sound server is running (" + why + ").");
    }
    /// The server has no source of that name. Shown as "The sound source “<name>” is not there."
    static SoundError noSuchSource(const std::string& name) {
        return SoundError(Kind::noSuchSource, "The sound source \u201c" + name + "\u201d is not there.");
    }
    /// The server refused a request; `what` says which and why.
    static SoundError failed(const std::string& what) { return SoundError(Kind::failed, what); }

    Kind kind() const { return kind_; }

private:
    SoundError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

}  // namespace reelwright

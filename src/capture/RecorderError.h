#pragma once

#include <stdexcept>
#include <string>

namespace reelwright {

/// An error of screen recording; `what()` is the text the user sees.
class RecorderError : public std::runtime_error {
public:
    enum class Kind { writerFailed, noDisplay, noFrames, permissionDenied };

    /// Shown as "Video writer failed: " followed by the writer's text.
    static RecorderError writerFailed(const std::string& message) {
        return RecorderError(Kind::writerFailed, message, "Video writer failed: " + message);
    }
    /// Shown as "Could not find a display to record.".
    static RecorderError noDisplay() {
        return RecorderError(Kind::noDisplay, {}, "Could not find a display to record.");
    }
    /// Shown as "No video frames were captured.".
    static RecorderError noFrames() {
        return RecorderError(Kind::noFrames, {}, "No video frames were captured.");
    }

    /// The desktop refused to let the screen be recorded (the user declined its screen
    /// sharing dialog); `why` says so in the user's words.
    static RecorderError permissionDenied(const std::string& why) {
        return RecorderError(Kind::permissionDenied, why, permissionText);
    }
    /// What the user reads when the desktop refused.
    static constexpr const char* permissionText =
        "Reelwright needs permission to record the screen. When a recording starts, your desktop asks "
        "in its screen sharing dialog: choose the screen and allow sharing. Click Record to be asked again.";

    Kind kind() const { return kind_; }
    /// The writer's text for `writerFailed`, the desktop's answer for `permissionDenied`;
    /// empty otherwise.
    const std::string& message() const { return message_; }

private:
    RecorderError(Kind kind, std::string message, const std::string& text)
        : std::runtime_error(text), kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

}  // namespace reelwright

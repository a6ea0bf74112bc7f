#pragma once

#include <stdexcept>
#include <string>

namespace reelwright {

/// An error of screen recording; `what()` is the text the user sees.
class RecorderError : public std::runtime_error {
public:
    enum class Kind { writerFailed, noDisplay, noFrames };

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

    Kind kind() const { return kind_; }
    /// The writer's text for `writerFailed`; empty otherwise.
    const std::string& message() const { return message_; }

private:
    RecorderError(Kind kind, std::string message, const std::string& text)
        : std::runtime_error(text), kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

}  // namespace reelwright

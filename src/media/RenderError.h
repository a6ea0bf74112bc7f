#pragma once

#include <stdexcept>
#include <string>

namespace reelwright {

/// An error of rendering or muxing; `what()` is the text the user sees.
class RenderError : public std::runtime_error {
public:
    enum class Kind { failed, noVideoTrack, nothingLeft };

    /// Shown as "Rendering failed: " followed by the message.
    static RenderError failed(const std::string& message) {
        return RenderError(Kind::failed, message, "Rendering failed: " + message);
    }
    /// Shown as "The recording has no video track.".
    static RenderError noVideoTrack() {
        return RenderError(Kind::noVideoTrack, {}, "The recording has no video track.");
    }

    /// An edited export that keeps no part of the recording; shown as `text`, the edits'
    /// own sentence for it.
    static RenderError nothingLeft(const std::string& text) { return RenderError(Kind::nothingLeft, {}, text); }

    Kind kind() const { return kind_; }
    /// The message of `failed`; empty otherwise.
    const std::string& message() const { return message_; }

private:
    RenderError(Kind kind, std::string message, const std::string& text)
        : std::runtime_error(text), kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

/// Thrown when a cancellable operation sees its stop token set. Never shown as a failure.
class OperationCancelled : public std::runtime_error {
public:
    OperationCancelled() : std::runtime_error("cancelled") {}
};

}  // namespace reelwright

#pragma once

#include <memory>
#include <utility>
#include <mutex>

#include "capture/ScreenRecorder.h"
#include "wayland/CursorFeed.h"
#include "wayland/ScreenCastSession.h"

namespace reelwright {

/// Records one monitor of a Wayland desktop through a screen cast (the desktop portal, or
/// GNOME's compositor directly) and the PipeWire stream it opens.
///
/// The compositor sends a frame only when the screen changed, and a still screen may send
/// none for a while: the movie still starts at `start` and lasts until `stop`. Frames come
/// on PipeWire's thread and are copied into one of a few screen images at once (the buffer
/// goes back to the compositor), at most one in each 1/60 s; a frame that comes too soon
/// after the last is kept and written when no later one replaces it, so the screen's last
/// state is never lost. The pointer is never in a frame: where the desktop offers cursor
/// metadata, its positions and pictures go to `cursor`, for the tracker.
///
/// A screen cast can't leave windows out: `setOwnWindows` changes nothing, and the
/// application keeps its windows out of sight instead.
class PortalScreenRecorder final : public ScreenRecorder {
public:
    PortalScreenRecorder(Options options, ScreenCastSession::Options session, std::shared_ptr<CursorFeed> cursor);
    ~PortalScreenRecorder() override;

    /// Opens the screen cast (the portal may show its dialog and wait for the user) and
    /// waits for the stream's format. Throws `RecorderError::permissionDenied` when the user
    /// refused, `RecorderError::noDisplay` when the stream gives no picture, and
    /// std::runtime_error with the desktop's text when there is no screen cast to ask.
    void start(const std::filesystem::path& to) override;
    Result stop() override;
    std::optional<ScreenDamage> takeDamage() override { return std::exchange(damage_, std::nullopt); }
    void setOwnWindows(OwnWindows) override {}

private:
    struct Recording;
    std::optional<ScreenDamage> damage_;  ///< of the recording `stop` ended
    Options options_;
    ScreenCastSession::Options sessionOptions_;
    std::shared_ptr<CursorFeed> cursor_;
    std::unique_ptr<Recording> recording_;
};

}  // namespace reelwright

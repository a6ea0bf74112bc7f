#pragma once

#include <memory>
#include <utility>
#include <mutex>

#include "capture/ScreenRecorder.h"

namespace reelwright {

/// Records the monitor under the pointer on X11.
///
/// Only changed frames are captured (DAMAGE), at most one in each 1/60 s, through MIT-SHM
/// (plain image requests when the server has none), each stamped when it is grabbed. The X
/// server's image never holds the pointer, and this program's own windows are erased from
/// every frame: the recording shows what lies beneath them. Grabbing runs on a thread of its
/// own, started by `start` and joined by `stop`; `CaptureEncoder` converts and encodes.
class X11ScreenRecorder final : public ScreenRecorder {
public:
    X11ScreenRecorder();
    explicit X11ScreenRecorder(Options options);
    /// Ends a running recording; its file stays as written.
    ~X11ScreenRecorder() override;

    /// Records the first RandR monitor holding the pointer, else the primary. Throws
    /// `RecorderError::noDisplay` when there is no X server or monitor, std::runtime_error
    /// for a display it can't read.
    void start(const std::filesystem::path& to) override;
    /// Returns within a few seconds even when the X server has stopped answering.
    Result stop() override;
    std::optional<ScreenDamage> takeDamage() override { return std::exchange(damage_, std::nullopt); }
    void setOwnWindows(OwnWindows own) override;

private:
    struct Recording;
    std::optional<ScreenDamage> damage_;  ///< of the recording `stop` ended
    Options options_;
    std::unique_ptr<Recording> recording_;
};

}  // namespace reelwright

#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/InputTracker.h"
#include "capture/ScreenRecorder.h"
#include "wayland/CursorFeed.h"

namespace reelwright {

/// Where screens and input are captured from.
enum class CaptureBackend {
    x11,     ///< the X server: XCB capture, XInput2 input
    portal,  ///< a Wayland desktop through its screen-cast portal, PipeWire and input devices
    mutter,  ///< GNOME's compositor directly, without the portal's dialog (tests, benchmarks)
};

/// A recorder and a tracker that work together (on Wayland the tracker's pointer comes from
/// the recorder's stream).
struct CaptureDevices {
    std::unique_ptr<ScreenRecorder> recorder;
    std::unique_ptr<InputTracker> tracker;
    /// The pointer as the screen cast reports it (Wayland); null on X11.
    std::shared_ptr<CursorFeed> cursor;
};

namespace CaptureBackends {

/// "x11", "portal" or "mutter"; nothing for any other text.
std::optional<CaptureBackend> parse(std::string_view name);

/// The backend for this session: `REELWRIGHT_CAPTURE` (x11, portal or mutter) when set, else
/// the portal in a Wayland session (`WAYLAND_DISPLAY`, or `XDG_SESSION_TYPE` = wayland), else
/// X11.
CaptureBackend current();

/// Makes the pair for `backend`. The portal keeps the user's approval in
/// `restoreTokenFile` (see `defaultRestoreTokenFile`).
CaptureDevices make(CaptureBackend backend, const ScreenRecorder::Options& recorder,
                    const InputTracker::Options& tracker, const std::filesystem::path& restoreTokenFile);

/// $XDG_CONFIG_HOME (else ~/.config) / "reelwright" / "screencast-token".
std::filesystem::path defaultRestoreTokenFile();

/// Whether key presses can be recorded: on X11 when the display has XInput2, on Wayland
/// when this user may read the input devices.
bool keyboardAccess(CaptureBackend backend, const std::string& display = {});

/// What the user can do to allow recording typing, in words for `backend`.
std::string keyboardAccessHint(CaptureBackend backend);

}  // namespace CaptureBackends

}  // namespace reelwright

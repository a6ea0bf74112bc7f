/*
 * Chooses between X11, portal and mutter capture and builds the matching recorder and tracker. A
 * caller typically takes a backend from the session's environment, then passes it on to get the
 * devices, the keyboard check and the hint that suits it. The two Wayland backends share one path
 * and differ only in the screen-cast provider. No state is kept here; the environment is read
 * afresh on each call.
 */
#include "recording/CaptureBackend.h"

#include <cstdlib>

#include "capture/X11InputTracker.h"
#include "capture/X11ScreenRecorder.h"
#include "wayland/InputDevices.h"
#include "wayland/PortalScreenRecorder.h"
#include "wayland/WaylandInputTracker.h"

namespace reelwright::CaptureBackends {

namespace {

// An unset variable and an empty one both come back as an empty view. The view points into the
// process environment, so it must not be kept across a change to that variable.
std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

}  // namespace

std::optional<CaptureBackend> parse(std::string_view name) {
    if (name == "x11") return CaptureBackend::x11;
    if (name == "portal") return CaptureBackend::portal;
    if (name == "mutter") return CaptureBackend::mutter;
    return std::nullopt;
}

CaptureBackend current() {
    // Unset or unrecognised text parses to nothing and falls through to detection, which never
    // picks mutter: that backend has to be named here.
    if (const auto chosen = parse(environment("REELWRIGHT_CAPTURE"))) return *chosen;
    if (!environment("WAYLAND_DISPLAY").empty() || environment("XDG_SESSION_TYPE") == "wayland")
        return CaptureBackend::portal;
    return CaptureBackend::x11;
}

CaptureDevices make(CaptureBackend backend, const ScreenRecorder::Options& recorder,
                    const InputTracker::Options& tracker, const std::filesystem::path& restoreTokenFile) {
    if (backend == CaptureBackend::x11)
        return {std::make_unique<X11ScreenRecorder>(recorder), std::make_unique<X11InputTracker>(tracker), nullptr};
    ScreenCastSession::Options session;
    session.provider = backend == CaptureBackend::mutter ? ScreenCastSession::Provider::mutter
                                                         : ScreenCastSession::Provider::portal;
    session.restoreTokenFile = restoreTokenFile;
    // One feed goes to the recorder, the tracker and the caller, so shared ownership keeps it
    // alive until the last of them lets go.
    auto cursor = std::make_shared<CursorFeed>();
    return {std::make_unique<PortalScreenRecorder>(recorder, session, cursor),
            std::make_unique<WaylandInputTracker>(tracker, cursor), cursor};
}

std::filesystem::path defaultRestoreTokenFile() {
    std::filesystem::path config(environment("XDG_CONFIG_HOME"));
    // A relative XDG_CONFIG_HOME is treated as if it were unset.
    if (config.empty() || !config.is_absolute()) config = std::filesystem::path(environment("HOME")) / ".config";
    return config / "reelwright" / "screencast-token";
}

bool keyboardAccess(CaptureBackend backend, const std::string& display) {
    if (backend == CaptureBackend::x11) return X11InputTracker::isTrusted(display);
    return InputDevices::access().granted();
}

std::string keyboardAccessHint(CaptureBackend backend) {
    if (backend == CaptureBackend::x11) return "Keyboard access needs XInput2, which this X server lacks.";
    return "To record clicks and typing on Wayland, add yourself to the input group "
           "(sudo usermod -aG input $USER), then log out and in again. Only the timing of key presses is "
           "saved, never what you type.";
}

}  // namespace reelwright::CaptureBackends

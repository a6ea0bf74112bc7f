#pragma once

// A headless GNOME compositor with its PipeWire daemon on a private session bus, for tests
// of the screen-cast pieces against the real thing.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/VirtualDisplay.h"
#include "wayland/DBusConnection.h"

namespace reelwright::testing {

/// Sets environment variables for its life and puts the old values back after.
class EnvironmentOverride {
public:
    EnvironmentOverride() = default;
    ~EnvironmentOverride();
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

    void set(const std::string& name, const std::string& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

/// dbus-daemon → pipewire → wireplumber → `mutter --headless` with one virtual monitor, in a
/// private XDG_RUNTIME_DIR under /tmp. While it lives, the test process's environment points
/// at it (DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, WAYLAND_DISPLAY, PIPEWIRE_RUNTIME_DIR),
/// so the code under test finds it the way it finds a real desktop.
class WaylandDesktop {
public:
    /// Programs the desktop needs that are not installed; empty when it can run.
    static std::vector<std::string> missingPrograms();

    /// Starts everything; throws std::runtime_error when the compositor's screen-cast API
    /// does not appear within 20 s.
    WaylandDesktop(int width, int height);
    /// Ends each process by its own id, newest first.
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    const std::filesystem::path& runtimeDir() const { return runtime_; }

    /// Kills the compositor (SIGKILL) as a crash would.
    void killCompositor();

    /// Starts GNOME's desktop portal (xdg-desktop-portal with its GNOME backend) on the
    /// private bus; throws when it does not appear within 20 s.
    void startPortal();

    /// Starts a Wayland client that covers the monitor and redraws every frame in red
    /// (R 255, G 0) with a blue level that changes each frame. Ends with the desktop.
    void startAnimatedClient();

private:
    std::filesystem::path runtime_;
    int width_ = 0;
    int height_ = 0;
    EnvironmentOverride environment_;
    // In start order; destroyed newest first.
    std::vector<std::unique_ptr<testsupport::ChildProcess>> processes_;
    testsupport::ChildProcess* compositor_ = nullptr;
};

/// Drives the compositor's pointer and keyboard through `org.gnome.Mutter.RemoteDesktop`,
/// as a user would, without any input device.
class RemoteInput {
public:
    RemoteInput();
    ~RemoteInput();
    RemoteInput(const RemoteInput&) = delete;
    RemoteInput& operator=(const RemoteInput&) = delete;

    /// Puts the pointer at a monitor position (logical pixels).
    void moveTo(double x, double y);
    /// Clicks the left button at a monitor position.
    void click(double x, double y);
    /// Presses and releases a key (an X keysym, e.g. 0xff1b Escape).
    void tap(std::uint32_t keysym);

private:
    DBusConnection bus_;
    std::string remoteSession_;
    std::string streamPath_;
};

}  // namespace reelwright::testing

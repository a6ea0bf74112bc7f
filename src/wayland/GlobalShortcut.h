#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "wayland/DBusConnection.h"

namespace reelwright {

/// A desktop-wide keyboard shortcut through the desktop portal
/// (`org.freedesktop.portal.GlobalShortcuts`), where the desktop offers one: on Wayland no
/// program sees keys meant for others, so the desktop watches for the shortcut and says
/// when it was pressed. The desktop may ask the user to confirm or change the keys first.
///
/// Threads: made and destroyed on one thread; `activated` runs on a thread of its own.
class GlobalShortcut {
public:
    struct Options {
        std::string id = "stop-recording";
        std::string description = "Stop recording";
        /// In the portal's notation (XDG shortcuts): a suggestion the desktop may overrule.
        std::string preferredTrigger = "CTRL+SHIFT+R";
        /// How long the desktop's confirmation may take, in seconds.
        double answerTimeout = 120;
    };

    /// Whether the session bus's desktop portal has global shortcuts.
    static bool offered();

    /// Binds the shortcut and listens for it until destroyed. Throws `Portal::Refused` when
    /// the user declined and std::runtime_error when the desktop offers no global shortcuts.
    GlobalShortcut(Options options, std::function<void()> activated);
    /// Stops listening and closes the portal's session (the desktop forgets the binding).
    ~GlobalShortcut();
    GlobalShortcut(const GlobalShortcut&) = delete;
    GlobalShortcut& operator=(const GlobalShortcut&) = delete;

private:
    std::unique_ptr<DBusConnection> bus_;
    std::string sessionHandle_;
    DBusConnection::Subscription activatedSignal_;
    std::function<void()> activated_;
    std::jthread listener_;
};

}  // namespace reelwright

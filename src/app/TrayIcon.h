#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

namespace reelwright {

class AppModel;
class DesktopServices;

/// The status item in the system tray: while recording its icon turns into the red
/// recording dot and its menu offers "Stop Recording" and "Discard Recording"; at all times it offers "Show
/// Reelwright" (the only way back to a hidden main window, with no dock to click) and
/// "Quit". Where the desktop has no tray it shows nothing.
///
/// The model and the desktop are borrowed and must outlive the icon. Threads: GUI thread.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    TrayIcon(AppModel& model, DesktopServices& desktop, QObject* parent = nullptr);

    /// Whether the desktop shows tray icons at all.
    static bool available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

    const QMenu& menu() const { return menu_; }
    const QSystemTrayIcon& icon() const { return icon_; }

private:
    void followPhase();

    AppModel& model_;
    QMenu menu_;
    QAction* stop_ = nullptr;
    QAction* discard_ = nullptr;
    QSystemTrayIcon icon_;
    bool recording_ = false;
};

}  // namespace reelwright

#pragma once

#include <QPointer>
#include <QWindow>

#include "app/DesktopServices.h"

namespace reelwright {

/// The desktop services of the windowed application on X11, made with Qt: the main window
/// and the floating toolbar window, Qt's file dialogs, the freedesktop file manager.
///
/// The windows are borrowed (the QML engine owns them) and may be set after construction;
/// a request for a window not set yet does nothing. Threads: GUI thread only.
class QtDesktop : public DesktopServices {
public:
    void setWindows(QWindow* main, QWindow* toolbar);
    QWindow* mainWindow() const { return main_; }
    QWindow* toolbarWindow() const { return toolbar_; }

    void hideMainWindow() override;
    void showMainWindow() override;
    /// Places the toolbar at the bottom centre of the screen under the pointer, on every
    /// workspace, and shows it without taking the keyboard focus; a toolbar already shown
    /// keeps its place and comes to the front.
    void showToolbar() override;
    void hideToolbar() override;
    void activateApplication() override;

    std::optional<std::filesystem::path> chooseFileToOpen(const OpenDialog& dialog) override;
    std::optional<std::filesystem::path> chooseFileToSave(const SaveDialog& dialog) override;

    /// Asks the file manager to show `file` selected (org.freedesktop.FileManager1); where
    /// none answers, opens the folder holding it with the desktop's handler of folders.
    /// False when neither is there.
    bool reveal(const std::filesystem::path& file) override;
    void copyText(const std::string& text) override;
    /// The file's URL as text/uri-list (chats, most file managers), GNOME's
    /// x-special/gnome-copied-files ("copy" and the URL: Files and its kin) and its path as
    /// plain text.
    void copyFile(const std::filesystem::path& file) override;
    /// X11 has no privacy settings to open.
    void openSettings(SettingsPane) override {}

private:
    QPointer<QWindow> main_;
    QPointer<QWindow> toolbar_;
};

}  // namespace reelwright

#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace reelwright {

/// What `AppModel` asks of the desktop: its windows, the file dialogs, the file browser and
/// the system settings. The windowed application implements it with Qt; the model never
/// touches a window itself, so it can run and be tested without one.
///
/// Threads: every method is called on the GUI thread. The dialogs are modal: they return
/// once the user has chosen, with nothing when the dialog was cancelled.
class DesktopServices {
public:
    /// A dialog choosing a file (or folder) to open.
    struct OpenDialog {
        std::string message;
        /// Name filter in Qt's form, e.g. "Recordings (*.json)".
        std::string filter;
        bool foldersSelectable = false;
        /// Empty: the dialog's own default.
        std::filesystem::path startFolder;
    };

    /// A dialog choosing where to save a file.
    struct SaveDialog {
        std::string filter;  ///< e.g. "MPEG-4 movie (*.mp4)"
        std::string proposedName;
        std::string suffix = "mp4";  ///< added to a name typed without one
        std::filesystem::path startFolder;  ///< empty: the dialog's own default
    };

    /// A section of the system's privacy settings.
    enum class SettingsPane { accessibility, screenCapture };

    virtual ~DesktopServices() = default;

    virtual void hideMainWindow() = 0;
    /// Brings the main window to the front and gives it the keyboard.
    virtual void showMainWindow() = 0;
    /// Shows the floating recording toolbar.
    virtual void showToolbar() = 0;
    /// Hides the toolbar if it is shown.
    virtual void hideToolbar() = 0;
    virtual void activateApplication() = 0;

    virtual std::optional<std::filesystem::path> chooseFileToOpen(const OpenDialog& dialog) = 0;
    virtual std::optional<std::filesystem::path> chooseFileToSave(const SaveDialog& dialog) = 0;

    /// Shows `file` in the file browser; false when nothing on the desktop could show it.
    virtual bool reveal(const std::filesystem::path& file) = 0;
    /// Puts `text` on the clipboard.
    virtual void copyText(const std::string& text) = 0;
    /// Puts `file` on the clipboard as a file reference, as a file manager's Copy does.
    virtual void copyFile(const std::filesystem::path& file) = 0;
    /// Opens the system settings at `pane`; does nothing where the desktop has no such place.
    virtual void openSettings(SettingsPane pane) = 0;

    /// Whether the process may capture the screen, after asking the user if the desktop
    /// asks at all. X11 has no such permission: the answer is yes.
    virtual bool screenCaptureAllowed() { return true; }
};

}  // namespace reelwright

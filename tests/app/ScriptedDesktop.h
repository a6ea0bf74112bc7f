#pragma once

// The desktop as the model's tests see it: every request is written down in order, dialogs
// answer with the paths a test queued (nothing, i.e. cancelled, once the queue is empty),
// and the screen capture answer is the test's.

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/DesktopServices.h"

namespace reelwright::testing {

class ScriptedDesktop : public DesktopServices {
public:
    std::vector<std::string> calls;  ///< e.g. "hideMainWindow", "open: Choose a background image"
    std::deque<std::optional<std::filesystem::path>> answers;  ///< for the dialogs, in order
    std::vector<OpenDialog> opened;
    std::vector<SaveDialog> saved;
    bool captureAllowed = true;
    bool revealWorks = true;  ///< whether the file manager shows what `reveal` asks for

    void hideMainWindow() override { calls.push_back("hideMainWindow"); }
    void showMainWindow() override { calls.push_back("showMainWindow"); }
    void showToolbar() override { calls.push_back("showToolbar"); }
    void hideToolbar() override { calls.push_back("hideToolbar"); }
    void activateApplication() override { calls.push_back("activateApplication"); }

    std::optional<std::filesystem::path> chooseFileToOpen(const OpenDialog& dialog) override {
        calls.push_back("open: " + dialog.message);
        opened.push_back(dialog);
        return next();
    }
    std::optional<std::filesystem::path> chooseFileToSave(const SaveDialog& dialog) override {
        calls.push_back("save: " + dialog.proposedName);
        saved.push_back(dialog);
        return next();
    }
    bool reveal(const std::filesystem::path& file) override {
        calls.push_back("reveal: " + file.string());
        return revealWorks;
    }
    void copyText(const std::string& text) override { calls.push_back("copy: " + text); }
    void copyFile(const std::filesystem::path& file) override { calls.push_back("copy file: " + file.string()); }
    void openSettings(SettingsPane pane) override {
        calls.push_back(pane == SettingsPane::accessibility ? "settings: accessibility" : "settings: screenCapture");
    }
    bool screenCaptureAllowed() override {
        calls.push_back("screenCaptureAllowed");
        return captureAllowed;
    }

    /// The calls so far, forgotten.
    std::vector<std::string> take() { return std::exchange(calls, {}); }

private:
    std::optional<std::filesystem::path> next() {
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace reelwright::testing

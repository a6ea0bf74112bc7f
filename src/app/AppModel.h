#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <cstdint>
#include <filesystem>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "capture/RecorderError.h"
#include "app/Countdown.h"
#include "app/SoundChoicesModel.h"
#include "app/DesktopServices.h"
#include "app/ExportChoicesModel.h"
#include "app/PreviewController.h"
#include "app/RecentRecordingsModel.h"
#include "app/TimelineModel.h"
#include "recording/RecentRecordings.h"
#include "compose/CursorArt.h"
#include "edit/EditHistory.h"
#include "edit/Project.h"
#include "model/RecordingSession.h"
#include "model/RenderSettings.h"
#include "recording/RecordingFlow.h"
#include "recording/RecordingRecovery.h"

namespace reelwright {

class GlobalShortcut;
class X11GlobalKey;

/// The one observable model of the windowed application: the phase of the recording and
/// editing flow, the settings, the recording open in the editor with its project (the
/// edits and the look, their undo history, kept in its "project.json") and preview player,
/// and the export. Every view reads it and calls its operations; it is the only place where
/// the phase changes.
///
/// Threads: a GUI-thread object; every property, method and signal belongs to the thread it
/// lives in, and no operation blocks it for long. The slow steps (starting and stopping the
/// capture, reading a recording, rendering an export, scanning for crashed recordings) run
/// on threads of the model's own, which never touch the model: they hand their outcome back
/// as queued calls. Operations never throw; failures become the `failed` phase with the
/// text the user sees. The destructor cancels an export and waits for the model's threads.
class AppModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application makes the one model")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    /// The text of the `failed` phase; empty in every other phase.
    Q_PROPERTY(QString failureText READ failureText NOTIFY phaseChanged)
    /// What kind of failure the `failed` phase shows, for the views' offers (`none` otherwise).
    Q_PROPERTY(FailureKind failureKind READ failureKind NOTIFY phaseChanged)
    /// The failure is a refused permission to record the screen: recording again asks again.
    Q_PROPERTY(bool failedForPermission READ failedForPermission NOTIFY phaseChanged)
    /// When capture and tracking were both running, in the `recording` phase; invalid otherwise.
    Q_PROPERTY(QDateTime recordingSince READ recordingSince NOTIFY phaseChanged)
    /// Every field of `settings()` by name (see `setSetting`).
    Q_PROPERTY(QVariantMap settings READ settingsMap WRITE setSettingsMap NOTIFY settingsChanged)
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY sessionChanged)
    Q_PROPERTY(int clickCount READ clickCount NOTIFY sessionChanged)
    /// Whether the open recording has pointer positions (a Wayland desktop may not report them).
    Q_PROPERTY(bool pointerTracked READ pointerTracked NOTIFY sessionChanged)
    Q_PROPERTY(int keyPressCount READ keyPressCount NOTIFY sessionChanged)
    /// Whether the recording has a narration (microphone) track, and a desktop sound track.
    Q_PROPERTY(bool hasNarration READ hasNarration NOTIFY sessionChanged)
    Q_PROPERTY(bool hasDesktopSound READ hasDesktopSound NOTIFY sessionChanged)
    /// The output's length in seconds: the open recording as its edits play.
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    /// Whether an edit can be undone (redone), and the menu's words for it ("Undo Split").
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY historyChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY historyChanged)
    Q_PROPERTY(QString undoText READ undoText NOTIFY historyChanged)
    Q_PROPERTY(QString redoText READ redoText NOTIFY historyChanged)
    /// A short message about the last edit asked for (why it was refused, edits that
    /// couldn't be read or saved); empty when there is none.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    /// Why the open recording can't be exported as edited (everything is cut); empty when it can.
    Q_PROPERTY(QString exportRefusal READ exportRefusal NOTIFY historyChanged)
    /// Zoom segments of the preview's camera path, each {start, end, focusX, focusY}.
    Q_PROPERTY(QVariantList segments READ segments NOTIFY segmentsChanged)
    /// The typing the camera follows is being looked for in the open recording's movie.
    Q_PROPERTY(bool lookingForTyping READ lookingForTyping NOTIFY typingChanged)
    Q_PROPERTY(QSizeF previewSize READ previewSize NOTIFY previewSizeChanged)
    /// Whether an export runs; `exportProgress` is its fraction done (0 when none runs).
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportProgressChanged)
    Q_PROPERTY(double exportProgress READ exportProgressValue NOTIFY exportProgressChanged)
    Q_PROPERTY(QUrl exportedURL READ exportedURL NOTIFY exportedURLChanged)
    /// The export dialog's choices and their estimate; `exportRecording` exports with them.
    Q_PROPERTY(reelwright::ExportChoicesModel* exportChoices READ exportChoices CONSTANT)
    /// The folder `revealExportedFile` could not show, for the user to reach another way;
    /// empty otherwise.
    Q_PROPERTY(QString unshownFolder READ unshownFolder NOTIFY unshownFolderChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY busyChanged)
    /// Folders of recordings a crash had left without a description, rebuilt at start.
    Q_PROPERTY(QStringList recoveredRecordings READ recoveredRecordings NOTIFY recoveredRecordingsChanged)
    /// The finished recordings in the recordings folder, newest first, as rows the start
    /// screen shows (see `RecentRecordingsModel`); read at start and after every recording.
    Q_PROPERTY(reelwright::RecentRecordingsModel* recentRecordings READ recentRecordings CONSTANT)
    Q_PROPERTY(reelwright::PreviewController* player READ player CONSTANT)
    /// The editor's timeline of pieces and zooms; owned by the model.
    Q_PROPERTY(reelwright::TimelineModel* timeline READ timeline CONSTANT)
    /// The 3-2-1 before a recording; its end starts the recording.
    Q_PROPERTY(reelwright::Countdown* countdown READ countdown CONSTANT)
    /// The sound recorded beside the screen, as the toolbar chooses it, with its levels.
    Q_PROPERTY(reelwright::SoundChoicesModel* soundChoices READ soundChoices CONSTANT)
    /// What became of the open recording's sound tracks that are not whole (one stopped
    /// early, one never started), a line each; empty when all are whole.
    Q_PROPERTY(QString soundNotice READ soundNotice NOTIFY sessionChanged)
    /// True where this program's windows would show in a recording (a Wayland screen cast
    /// can't leave them out): the toolbar then goes out of sight while recording, and the
    /// recording is stopped from the tray item or the main window.
    Q_PROPERTY(bool windowsInRecordings READ windowsInRecordings CONSTANT)
    /// What the user can do to allow recording clicks and typing, where it needs granting.
    Q_PROPERTY(QString keyboardAccessHint READ keyboardAccessHint CONSTANT)
    /// Whether key presses (and, on Wayland, clicks) can be recorded now; the model asks
    /// again every two seconds once a view has read it.
    Q_PROPERTY(bool keyboardAccess READ keyboardAccess NOTIFY keyboardAccessChanged)
    /// Each ranged setting's span and first value by its settings name:
    /// `{zoomLevel: {from, to, initial}, …}` (see `SettingRanges`).
    Q_PROPERTY(QVariantMap settingRanges READ settingRanges CONSTANT)
    /// The keys that stop the recording from anywhere on the desktop ("Ctrl+Shift+R") while
    /// they are bound; empty when none are, so that no view promises them.
    Q_PROPERTY(QString stopShortcut READ stopShortcut NOTIFY stopShortcutChanged)

public:
    enum class Phase { idle, starting, recording, processing, editing, failed };
    Q_ENUM(Phase)

    /// The text of a refused screen capture permission.
    static constexpr const char* permissionText = RecorderError::permissionText;

    struct Options {
        /// The folder holding every recording folder; empty: the user's movies folder / "Reelwright".
        std::filesystem::path recordingsFolder;
        /// Where the background picture dialog starts; empty: the user's pictures folder.
        std::filesystem::path picturesFolder;
        RecordingFlow::Options flow;
        /// When the model starts, scan `recordingsFolder` for recordings a crash left behind,
        /// then list the recordings there (`recentRecordings`, kept up to date from then on).
        bool recoverAtStart = true;
        /// Where the recordings' thumbnails are kept; empty: the user's cache folder.
        std::filesystem::path thumbnailsFolder;
        /// Where the last used look is kept (`LookFile`); empty: nowhere, every new recording
        /// starts with `editorDefaults()`. The application passes `LookFile::defaultPath()`.
        std::filesystem::path lookFile;
        /// Where the toolbar's sound choices are kept, how long the sound server is waited for.
        SoundChoicesModel::Options sound;
        /// Where the last export's choices are kept (`ExportChoicesFile`); empty: nowhere,
        /// every export starts with the defaults. The application passes
        /// `ExportChoicesFile::defaultPath()`.
        std::filesystem::path exportChoicesFile;
    };

    /// How long after an edit the project is saved, milliseconds.
    static constexpr int autosaveMilliseconds = 500;

    /// `desktop` is borrowed and must outlive the model.
    explicit AppModel(DesktopServices& desktop, QObject* parent = nullptr);
    AppModel(DesktopServices& desktop, Options options, QObject* parent = nullptr);
    ~AppModel() override;

    Phase phase() const { return phase_; }
    QString failureText() const { return failureText_; }
    QDateTime recordingSince() const { return since_; }

    /// The look of a recording in the editor when nothing says otherwise: the command line's
    /// defaults, but following typing (there it is asked for with `--follow-typing`). A
    /// recording's edits and the last look used, where they name a setting, win.
    static RenderSettings editorDefaults();

    const RenderSettings& settings() const { return history_ ? history_->current().settings : settings_; }
    /// The one way settings change: stores `settings` (no field compared with the old
    /// value), applies the sound volumes at once and schedules the debounced preview rebuild.
    /// With a recording open the change is a step of its project's history, part of the
    /// gesture under way (`beginGesture`).
    void setSettings(const RenderSettings& settings);
    /// `setSettings` with `edit` applied to a copy of the current settings.
    void editSettings(const std::function<void(RenderSettings&)>& edit);
    QVariantMap settingsMap() const;
    /// Sets every field named in `fields` (unknown names ignored) in one change.
    void setSettingsMap(const QVariantMap& fields);
    /// Sets one field by its `RenderSettings` name; the background is set through
    /// "backgroundGradient" (a preset index) or "backgroundImage" (a file URL). False, and
    /// nothing changed, for an unknown name or a value of the wrong type.
    Q_INVOKABLE bool setSetting(const QString& name, const QVariant& value);

    /// The project of the recording open in the editor (the defaults with the look in force
    /// while none is open).
    Project project() const;

    /// A slider (or handle) is pressed: every change until `commitGesture` is one undo step.
    Q_INVOKABLE void beginGesture();
    /// The gesture ended; the next change is a step of its own.
    Q_INVOKABLE void commitGesture();
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    bool canUndo() const { return history_ && history_->canUndo(); }
    bool canRedo() const { return history_ && history_->canRedo(); }
    QString undoText() const;
    QString redoText() const;
    QString notice() const { return notice_; }
    QString exportRefusal() const;

    /// The editing commands, at the playhead (mapped onto the recording through the time map
    /// the preview shows); a refusal becomes the `notice`.
    Q_INVOKABLE void splitAtPlayhead();
    /// Cuts the piece under the playhead out of the output.
    Q_INVOKABLE void deletePieceAtPlayhead();
    /// Plays the piece under the playhead at `speed` (1, 1.5, 2, 4 or 8 times).
    Q_INVOKABLE void setPieceSpeed(double speed);
    Q_INVOKABLE void addZoomAtPlayhead();
    Q_INVOKABLE void resetZooms();

    /// Writes the open recording's project (and the look file) now when the user changed
    /// something since the last save; a failure becomes the `notice`.
    void saveEdits();

    /// The recording open in the editor.
    const std::optional<RecordingSession>& session() const { return session_; }
    bool hasSession() const { return session_.has_value(); }
    int clickCount() const;
    bool pointerTracked() const { return session_ && !session_->cursor.empty(); }
    int keyPressCount() const;
    bool hasNarration() const { return hasSoundTrack(RecordedSoundTrack::Kind::microphone); }
    bool hasDesktopSound() const { return hasSoundTrack(RecordedSoundTrack::Kind::desktop); }
    double duration() const { return duration_; }
    QVariantList segments() const { return player_.segmentList(); }
    QSizeF previewSize() const { return previewSize_; }
    std::optional<double> exportProgress() const { return exportProgress_; }
    bool exporting() const { return exportProgress_.has_value(); }
    double exportProgressValue() const { return exportProgress_.value_or(0); }
    QUrl exportedURL() const { return exportedURL_; }
    ExportChoicesModel* exportChoices() { return &exportChoices_; }
    QString unshownFolder() const { return unshownFolder_; }
    bool isBusy() const;
    QStringList recoveredRecordings() const { return recovered_; }
    RecentRecordingsModel* recentRecordings() { return &recentList_; }
    /// The editor's player; owned by the model.
    PreviewController* player() { return &player_; }
    bool lookingForTyping() const { return player_.searchingTyping(); }
    TimelineModel* timeline() { return timeline_.get(); }
    Countdown* countdown() { return &countdown_; }
    SoundChoicesModel* soundChoices() { return &soundChoices_; }
    QString soundNotice() const;
    /// The folder of the recording open in the editor.
    const std::optional<std::filesystem::path>& folder() const { return folder_; }
    const std::filesystem::path& recordingsFolder() const { return recordingsFolder_; }

    /// Unless busy: pauses the player, hides the main window and shows the toolbar.
    Q_INVOKABLE void showRecorder();
    /// Unless recording: hides the toolbar and brings the application and its main window to the front.
    Q_INVOKABLE void hideRecorder();
    /// The main window reports itself; the first report while idle shows the recorder.
    Q_INVOKABLE void attachMainWindow(QObject* window);
    /// Unless busy: shows the recorder and counts down to the recording, the same path as
    /// the toolbar's Record.
    Q_INVOKABLE void startCountdown();
    /// The main window's Start/Stop Recording: stops a running recording, otherwise
    /// `startCountdown`.
    Q_INVOKABLE void toggleRecording();
    /// A later launch asks for the application: while a recording is started or runs, the
    /// control that stops it comes to the front (the toolbar, or the main window where the
    /// toolbar stays out of sight); otherwise as `hideRecorder`.
    Q_INVOKABLE void bringForward();
    /// Unless busy: starts a recording into a new folder; `recording` once capture runs.
    Q_INVOKABLE void startRecording();
    /// While recording: finishes the recording and opens it in the editor.
    Q_INVOKABLE void stopRecording();
    /// While recording: stops capture and moves the recording folder, finished as by Stop,
    /// to the desktop's trash, from which it can be restored and opened. Where the trash
    /// refuses it the folder stays and the model fails with where it is.
    Q_INVOKABLE void discardRecording();
    /// Lets the user choose a recording folder or its events.json and opens it. Does nothing
    /// while a recording is being started, made or finished.
    Q_INVOKABLE void openRecording();
    /// Opens the recording at `path` (a recording folder or its events.json) without a dialog,
    /// e.g. one of `recoveredRecordings`. Does nothing while a recording is made.
    Q_INVOKABLE void openRecordingAt(const QString& path);
    /// Moves `folder`, one of `recoveredRecordings` or `recentRecordings` and not open in the
    /// editor, to the desktop's trash and takes it off the lists; any other path is left
    /// alone. A refused move fails with the reason.
    Q_INVOKABLE void trashRecording(const QString& folder);
    /// Shows `folder`, one of `recentRecordings`, in the file browser; where nothing can,
    /// `unshownFolder` names it.
    Q_INVOKABLE void revealRecording(const QString& folder);
    /// Leaves the `failed` phase: `editing` when a recording is open, else `idle`.
    Q_INVOKABLE void dismissFailure();

    /// With a recording open and no export running, and something left to export: asks the
    /// views for the export's choices (`exportChoicesAsked`), which end in `exportRecording`.
    /// A refusal becomes the `notice`.
    Q_INVOKABLE void askExportChoices();
    /// With a recording open and no export running: asks for a destination (its extension
    /// made the chosen format's) and renders there with `exportChoices`, which are kept for
    /// the next export. The default choices are the classic export at the look's
    /// `outputWidth` and `fps`.
    Q_INVOKABLE void exportRecording();
    /// Cancels the running export; the progress goes at once.
    Q_INVOKABLE void cancelExport();
    /// Shows the last exported file in the file browser; where nothing can, `unshownFolder`
    /// names its folder.
    Q_INVOKABLE void revealExportedFile();
    /// Puts the last exported file on the clipboard as a file reference, to be pasted into a
    /// chat or a file manager.
    Q_INVOKABLE void copyExportedFile();
    /// Puts `unshownFolder` on the clipboard and lets it go.
    Q_INVOKABLE void copyUnshownFolder();
    /// Lets the user pick a picture and makes it the background.
    Q_INVOKABLE void chooseBackgroundImage();
    Q_INVOKABLE void openAccessibilitySettings();
    Q_INVOKABLE void openSystemSettings();

    /// Failures the views answer with an offer of their own; every other one is `other`.
    enum class FailureKind {
        none,
        other,
        permission,              ///< the screen capture was refused: recording again asks again
        rebuildableDescription,  ///< a damaged "events.json" whose crash journal can rebuild it
    };
    Q_ENUM(FailureKind)
    FailureKind failureKind() const { return phase_ == Phase::failed ? failureKind_ : FailureKind::none; }
    bool failedForPermission() const { return failureKind() == FailureKind::permission; }
    /// For a `rebuildableDescription` failure: rebuilds the description from the journal
    /// (the damaged one is kept beside it) and opens the recording.
    Q_INVOKABLE void rebuildRecording();
    bool windowsInRecordings() const { return flow_.backend() != CaptureBackend::x11; }
    QString keyboardAccessHint() const;
    bool keyboardAccess();
    QVariantMap settingRanges() const;
    QString stopShortcut() const;

    /// Before the application ends: cancels an export, waits for the model's threads (a
    /// capture being started or stopped finishes its step) and finishes a recording still
    /// running as Stop would, so that quitting never leaves a take to be recovered as after
    /// a crash. Blocks; call once the event loop has ended.
    void saveBeforeExit();

signals:
    void typingChanged();
    void phaseChanged();
    void settingsChanged();
    void sessionChanged();
    void durationChanged();
    void segmentsChanged();
    void previewSizeChanged();
    void exportProgressChanged();
    void exportedURLChanged();
    /// The export dialog is to show `exportChoices`.
    void exportChoicesAsked();
    void unshownFolderChanged();
    void busyChanged();
    void recoveredRecordingsChanged();
    void stopShortcutChanged();
    void keyboardAccessChanged();
    void historyChanged();
    void noticeChanged();

private:
    bool hasSoundTrack(RecordedSoundTrack::Kind kind) const;
    /// A thread of the model's own with a flag it sets when its work is done, so that
    /// finished threads can be let go of without waiting.
    struct Worker {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    /// What opening a recording produced off the GUI thread.
    using Opened = RecordingRecovery::Opened;

    /// Starts `work` on a new thread of the model's own; its stop source cancels it.
    std::stop_source runInBackground(std::function<void(std::stop_token)> work);
    /// Runs `step` on the GUI thread later (from any thread).
    void onGuiThread(std::function<void()> step);

    void setPhase(Phase phase, QString failure = {}, QDateTime since = {}, FailureKind kind = FailureKind::other);
    void fail(const std::string& text, FailureKind kind = FailureKind::other) {
        setPhase(Phase::failed, QString::fromStdString(text), {}, kind);
    }
    void setExportProgress(std::optional<double> progress);
    void setExportedURL(QUrl url);
    void setUnshownFolder(QString folder);
    void noteBusy();
    /// A recording is being started, made or finished (or discarded).
    bool recordingUnderWay() const;
    void startOpening(const std::filesystem::path& path);
    /// Reads `recentRecordings` anew off the GUI thread (when the model lists them).
    void refreshRecent();
    /// Puts `recent_` and `recovered_` as they are now into `recentList_`.
    void showRecent();
    bool listed(const QString& folder) const;
    /// The GUI-thread half of opening a recording: nothing of the open recording changes
    /// unless the new one opens; an opening that is no longer the latest applies nothing.
    void finishOpening(std::uint64_t generation, const Opened& opened, const std::string& failurePrefix);
    const CursorArt& cursorArt();
    /// Binds the global stop shortcut for the recording that just started: on X11 a grab of
    /// the keys, on Wayland the desktop's global shortcut where it offers one.
    void bindStopShortcut();
    /// `stopRecording` for the stop keys pressed at host time `pressed`: those keys stay out.
    void stopRecordingByKeys(double pressed);
    /// `stopRecording`, leaving out key presses from host time `keysUntil` on.
    void stopRecordingFrom(double keysUntil);
    void releaseStopShortcut();
    void releaseInBackground(std::shared_ptr<GlobalShortcut> shortcut);
    void refreshKeyboardAccess();
    /// Records `edit` as a step (or shows why it was refused) and applies what changed.
    void apply(const Edit& edit);
    /// `apply` as a change of the gesture under way (none: a step of its own).
    void applyInGesture(const Edit& edit);
    friend class TimelineModel;
    /// After the current project changed: signals, preview, autosave.
    void projectChanged(const Project& before);
    void setNotice(QString text);
    /// The recording time under the playhead.
    double playheadOnRecording() const;
    EditContext editContext() const;
    /// The automatic zooms `editContext` last worked out, and for which look: a drag asks for
    /// the context at every step, and the camera path behind it grows with the recording.
    struct AutomaticZooms {
        std::uint64_t session = 0;
        RenderSettings settings;
        const CameraPath::Typing* typing = nullptr;  ///< the followed typing they were made with
        std::size_t typingCount = 0;
        std::vector<CameraPath::Segment> segments;
        double width = 0, height = 0;
    };
    mutable std::optional<AutomaticZooms> automaticZooms_;
    std::uint64_t sessionsOpened_ = 0;

    DesktopServices& desktop_;
    std::filesystem::path recordingsFolder_;
    std::filesystem::path picturesFolder_;
    std::string display_;  // the X display recorded from (X11 only); empty: $DISPLAY

    Phase phase_ = Phase::idle;
    QString failureText_;
    FailureKind failureKind_ = FailureKind::none;
    std::filesystem::path rebuildableFolder_;  ///< of a `rebuildableDescription` failure
    QDateTime since_;
    /// The look while no recording is open: the starting look of the next one.
    RenderSettings settings_;
    std::filesystem::path lookFile_;
    std::filesystem::path exportChoicesFile_;
    ExportChoicesModel exportChoices_;
    /// The open recording's project and its undo steps.
    std::optional<EditHistory> history_;
    EditHistory::Gesture gesture_ = 0;
    /// The user changed the project since it was last written.
    bool unsaved_ = false;
    QTimer autosave_;
    QString notice_;
    double recordingDuration_ = 0;
    std::optional<RecordingSession> session_;
    std::optional<std::filesystem::path> folder_;
    double duration_ = 0;
    QSizeF previewSize_{16, 10};
    std::optional<double> exportProgress_;
    QUrl exportedURL_;
    QString unshownFolder_;
    bool busyShown_ = false;
    QStringList recovered_;
    bool listRecent_ = false;
    std::filesystem::path thumbnailsFolder_;
    std::vector<RecentRecordings::Entry> recent_;
    RecentRecordingsModel recentList_;
    std::uint64_t recentGeneration_ = 0;  // only the latest listing applies
    QPointer<QObject> mainWindow_;
    std::optional<CursorArt> cursor_;
    bool keyboardAccess_ = true;
    std::unique_ptr<QTimer> keyboardAccessPoll_;  // made when a view first reads the access

    /// Only the latest opening applies its result; starting a recording also supersedes.
    std::uint64_t openGeneration_ = 0;
    /// Identifies the running export; cancelling or finishing moves it on, so late news is dropped.
    std::uint64_t exportGeneration_ = 0;
    std::stop_source exportStop_;

    PreviewController player_;
    std::unique_ptr<TimelineModel> timeline_;
    Countdown countdown_;
    SoundChoicesModel soundChoices_;
    RecordingFlow flow_;
    /// The desktop's global stop shortcut while a recording runs (see `bindStopShortcut`).
    std::shared_ptr<GlobalShortcut> stopShortcut_;
    std::unique_ptr<X11GlobalKey> stopKey_;
    std::uint64_t shortcutGeneration_ = 0;
    /// Last: joined first, while everything their work uses still exists.
    std::list<Worker> workers_;
};

}  // namespace reelwright

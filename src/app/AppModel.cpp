#include "app/AppModel.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QMetaObject>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

#include "recording/Trash.h"
#include "app/EditorFormats.h"
#include "capture/HostClock.h"
#include "capture/InputTracker.h"
#include "capture/X11GlobalKey.h"
#include "compose/Image.h"
#include "edit/LookFile.h"
#include "edit/ProjectEdits.h"
#include "edit/ProjectFile.h"
#include "edit/TimeMap.h"
#include "media/ExportFormats.h"
#include "media/MovieReader.h"
#include "media/RenderError.h"
#include "model/SettingRanges.h"
#include "recording/RecordingFolders.h"
#include "recording/RecordingRecovery.h"
#include "recording/RecordingSources.h"
#include "render/ExportChoicesFile.h"
#include "render/Renderer.h"
#include "wayland/GlobalShortcut.h"

namespace reelwright {

namespace fs = std::filesystem;

namespace {

/// The first location Qt reports for `location`, else ~/`fallback`.
fs::path userFolder(QStandardPaths::StandardLocation location, const char* fallback) {
    const QStringList found = QStandardPaths::standardLocations(location);
    if (!found.isEmpty() && !found.front().isEmpty()) return fs::path(found.front().toStdString());
    return fs::path(QDir::homePath().toStdString()) / fallback;
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

bool isNumber(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

/// Sets one field of `s` named as in `AppModel::settingsMap`, a ranged number clamped to its
/// `SettingRanges` span; false when the name is unknown or the value has the wrong type.
bool setField(RenderSettings& s, const QString& name, const QVariant& value) {
    const auto number = [&](double& field) {
        if (!isNumber(value) || std::isnan(value.toDouble())) return false;
        const SettingRange* range = SettingRanges::find(name.toStdString());
        field = range ? range->clamp(value.toDouble()) : value.toDouble();
        return true;
    };
    const auto integer = [&](std::int64_t& field) {
        // A double beyond the 64-bit range has no integer to convert to.
        const double v = value.toDouble();
        if (!isNumber(value) || !(std::fabs(v) < 0x1p63)) return false;
        field = std::int64_t(v);
        return true;
    };
    const auto flag = [&](bool& field) {
        if (value.metaType().id() != QMetaType::Bool) return false;
        field = value.toBool();
        return true;
    };
    if (name == "zoomLevel") return number(s.zoomLevel);
    if (name == "idleTimeout") return number(s.idleTimeout);
    if (name == "clicksOnly") return flag(s.clicksOnly);
    if (name == "motionBlur") return flag(s.motionBlur);
    if (name == "clickSounds") return flag(s.clickSounds);
    if (name == "keyboardSounds") return flag(s.keyboardSounds);
    if (name == "followTyping") return flag(s.followTyping);
    if (name == "cursorScale") return number(s.cursorScale);
    if (name == "cursorSmoothing") return number(s.cursorSmoothing);
    if (name == "padding") return number(s.padding);
    if (name == "backgroundBlur") return number(s.backgroundBlur);
    if (name == "outputWidth") return integer(s.outputWidth);
    if (name == "fps") return integer(s.fps);
    if (name == "narrationVolume") return number(s.narrationVolume);
    if (name == "desktopVolume") return number(s.desktopVolume);
    if (name == "narrationMuted") return flag(s.narrationMuted);
    if (name == "desktopMuted") return flag(s.desktopMuted);
    if (name == "reduceNoise") return flag(s.reduceNoise);
    if (name == "muteSpedUpSound") return flag(s.muteSpedUpSound);
    if (name == "backgroundGradient") {
        std::int64_t index = 0;
        if (!integer(index)) return false;
        s.background = BackgroundStyle::gradient(index);
        return true;
    }
    if (name == "backgroundImage") {
        QUrl url;
        if (value.metaType().id() == QMetaType::QUrl) url = value.toUrl();
        else if (value.metaType().id() == QMetaType::QString) url = QUrl::fromUserInput(value.toString());
        if (!url.isLocalFile()) return false;
        s.background = BackgroundStyle::image(fs::path(url.toLocalFile().toStdString()));
        return true;
    }
    return false;
}

}  // namespace

AppModel::AppModel(DesktopServices& desktop, QObject* parent) : AppModel(desktop, Options{}, parent) {}

AppModel::AppModel(DesktopServices& desktop, Options options, QObject* parent)
    : QObject(parent),
      desktop_(desktop),
      recordingsFolder_(options.recordingsFolder.empty()
                            ? RecordingFolders::recordingsFolder(userFolder(QStandardPaths::MoviesLocation, "Videos"))
                            : options.recordingsFolder),
      picturesFolder_(options.picturesFolder.empty() ? userFolder(QStandardPaths::PicturesLocation, "Pictures")
                                                     : options.picturesFolder),
      display_(options.flow.tracker.display),
      settings_(options.lookFile.empty() ? editorDefaults() : LookFile::read(options.lookFile, editorDefaults())),
      lookFile_(options.lookFile),
      exportChoicesFile_(options.exportChoicesFile),
      listRecent_(options.recoverAtStart),
      thumbnailsFolder_(options.thumbnailsFolder.empty()
                            ? fs::path(QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString()) /
                                  "thumbnails"
                            : options.thumbnailsFolder),
      soundChoices_(options.sound),
      flow_(options.flow) {
    player_.setProjectSource([this] { return project(); });
    if (!exportChoicesFile_.empty()) exportChoices_.setChoices(ExportChoicesFile::read(exportChoicesFile_));
    exportChoices_.setOutputSource([this](const ExportChoices& choices) -> std::optional<ExportChoicesModel::Output> {
        if (!session_) return std::nullopt;
        const RenderSettings& look = settings();
        const auto [width, height] = ExportCanvas::size(choices, *session_, look.padding);
        // A GIF is composed at the frame's full size, the movie's, then scaled down.
        ExportChoices movie = choices;
        movie.format = ExportFormat{};
        const auto [composedWidth, composedHeight] = ExportCanvas::size(movie, *session_, look.padding);
        return ExportChoicesModel::Output{
            .width = width,
            .height = height,
            .composedWidth = composedWidth,
            .composedHeight = composedHeight,
            .duration = duration_,
            .withSound = look.clickSounds || look.keyboardSounds || !session_->soundTracks.empty()};
    });
    // The estimate follows the recording, its length as edited and its padding.
    for (auto changed : {&AppModel::sessionChanged, &AppModel::durationChanged, &AppModel::settingsChanged})
        connect(this, changed, &exportChoices_, &ExportChoicesModel::refresh);
    timeline_ = std::make_unique<TimelineModel>(*this);
    connect(&player_, &PreviewController::durationChanged, this, [this] {
        // The output's length: the edits shown, not the movie's.
        const double shown = player_.isOpen() ? player_.duration() : 0.0;
        if (shown == duration_) return;
        duration_ = shown;
        emit durationChanged();
    });
    autosave_.setSingleShot(true);
    autosave_.setInterval(autosaveMilliseconds);
    connect(&autosave_, &QTimer::timeout, this, &AppModel::saveEdits);
    connect(&player_, &PreviewController::segmentsChanged, this, &AppModel::segmentsChanged);
    connect(&player_, &PreviewController::typingChanged, this, &AppModel::typingChanged);
    connect(&countdown_, &Countdown::finished, this, &AppModel::startRecording);
    // The chosen sound is metered from the countdown to the recording's end, and only then.
    const auto meterWhileRecording = [this] {
        if (countdown_.running() || phase_ == Phase::starting || phase_ == Phase::recording) soundChoices_.startMetering();
        else soundChoices_.stopMetering();
    };
    connect(&countdown_, &Countdown::valueChanged, this, meterWhileRecording);
    connect(this, &AppModel::phaseChanged, this, meterWhileRecording);
    connect(&player_, &PreviewController::previewSizeChanged, this, [this] {
        // Until a preview is built the canvas keeps its initial 16:10 shape.
        const QSize size = player_.previewSize();
        if (size.isEmpty() || QSizeF(size) == previewSize_) return;
        previewSize_ = QSizeF(size);
        emit previewSizeChanged();
    });

    if (options.recoverAtStart) {
        runInBackground([this, recordings = recordingsFolder_](std::stop_token) {
            const auto found = RecordingRecovery::recoverAll(recordings);
            QStringList folders;
            for (const auto& r : found) folders << QString::fromStdString(r.folder.string());
            onGuiThread([this, folders] {
                if (!folders.isEmpty()) {
                    recovered_ = folders;
                    emit recoveredRecordingsChanged();
                    showRecent();
                }
                refreshRecent();  // with the recovered ones now finished
            });
        });
    }
}

AppModel::~AppModel() {
    saveEdits();  // closing the editor keeps what was done
    stopShortcut_.reset();  // their presses post to this model
    stopKey_.reset();
    // Only the export listens; a capture being started or stopped finishes its step.
    for (Worker& w : workers_) w.thread.request_stop();
    workers_.clear();
}

// ---- threads ------------------------------------------------------------------------

std::stop_source AppModel::runInBackground(std::function<void(std::stop_token)> work) {
    workers_.remove_if([](const Worker& w) { return w.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    Worker& w = workers_.emplace_back(Worker{done, std::jthread([work = std::move(work), done](std::stop_token stop) {
                                                 work(stop);
                                                 done->store(true);
                                             })});
    return w.thread.get_stop_source();
}

void AppModel::onGuiThread(std::function<void()> step) {
    // Posted to the model: dropped by Qt if the model is gone by then (its threads are
    // joined before, so none posts afterwards).
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

// ---- state ---------------------------------------------------------------------------

void AppModel::setPhase(Phase phase, QString failure, QDateTime since, FailureKind kind) {
    phase_ = phase;
    failureText_ = std::move(failure);
    failureKind_ = phase == Phase::failed ? kind : FailureKind::none;
    since_ = std::move(since);
    emit phaseChanged();
    noteBusy();
}

void AppModel::setExportProgress(std::optional<double> progress) {
    if (progress == exportProgress_) return;
    exportProgress_ = progress;
    emit exportProgressChanged();
    noteBusy();
}

void AppModel::setExportedURL(QUrl url) {
    if (url == exportedURL_) return;
    exportedURL_ = std::move(url);
    emit exportedURLChanged();
    setUnshownFolder({});
}

void AppModel::setUnshownFolder(QString folder) {
    if (folder == unshownFolder_) return;
    unshownFolder_ = std::move(folder);
    emit unshownFolderChanged();
}

bool AppModel::recordingUnderWay() const {
    return phase_ == Phase::starting || phase_ == Phase::recording || phase_ == Phase::processing;
}

bool AppModel::isBusy() const {
    return recordingUnderWay() || exportProgress_.has_value();
}

void AppModel::noteBusy() {
    if (isBusy() == busyShown_) return;
    busyShown_ = isBusy();
    emit busyChanged();
}

QString AppModel::soundNotice() const { return session_ ? editor::soundTracksNotice(session_->soundTracks) : QString(); }

int AppModel::clickCount() const { return session_ ? int(session_->clicks.size()) : 0; }

bool AppModel::hasSoundTrack(RecordedSoundTrack::Kind kind) const {
    if (!session_) return false;
    return std::ranges::any_of(session_->soundTracks,
                               [&](const RecordedSoundTrack& t) { return t.kind == kind && t.playable(); });
}

int AppModel::keyPressCount() const { return session_ && session_->keys ? int(session_->keys->size()) : 0; }

const CursorArt& AppModel::cursorArt() {
    if (!cursor_) cursor_ = CursorArt::system();
    return *cursor_;
}

// ---- settings ------------------------------------------------------------------------

RenderSettings AppModel::editorDefaults() {
    RenderSettings settings;
    settings.followTyping = true;
    return settings;
}

void AppModel::setSettings(const RenderSettings& settings) {
    if (history_) {
        const Project before = history_->current();
        if (history_->record(ProjectEdits::setSettings(before, settings), gesture_)) {
            unsaved_ = true;
            autosave_.start();
            emit historyChanged();
        }
    } else {
        settings_ = settings;
    }
    // Also for the same value again: a view holding another value reads it back.
    emit settingsChanged();
    player_.updatePreviewAudio();
    player_.schedulePreviewUpdate();
}

void AppModel::editSettings(const std::function<void(RenderSettings&)>& edit) {
    RenderSettings s = settings();
    edit(s);
    setSettings(s);
}

QVariantMap AppModel::settingRanges() const {
    QVariantMap ranges;
    for (const SettingRange& range : SettingRanges::all)
        ranges[QString::fromUtf8(range.name.data(), qsizetype(range.name.size()))] =
            QVariantMap{{"from", range.from}, {"to", range.to}, {"initial", range.initial}};
    return ranges;
}

QVariantMap AppModel::settingsMap() const {
    const RenderSettings& s = settings();
    QVariantMap m;
    m["zoomLevel"] = s.zoomLevel;
    m["idleTimeout"] = s.idleTimeout;
    m["clicksOnly"] = s.clicksOnly;
    m["motionBlur"] = s.motionBlur;
    m["clickSounds"] = s.clickSounds;
    m["keyboardSounds"] = s.keyboardSounds;
    m["followTyping"] = s.followTyping;
    m["cursorScale"] = s.cursorScale;
    m["cursorSmoothing"] = s.cursorSmoothing;
    m["padding"] = s.padding;
    m["backgroundGradient"] = s.background.isGradient() ? qlonglong(s.background.gradientIndex()) : qlonglong(-1);
    m["backgroundImage"] = s.background.isImage()
                               ? QUrl::fromLocalFile(QString::fromStdString(s.background.imageFile().string()))
                               : QUrl();
    m["backgroundBlur"] = s.backgroundBlur;
    m["outputWidth"] = qlonglong(s.outputWidth);
    m["fps"] = qlonglong(s.fps);
    m["narrationVolume"] = s.narrationVolume;
    m["desktopVolume"] = s.desktopVolume;
    m["narrationMuted"] = s.narrationMuted;
    m["desktopMuted"] = s.desktopMuted;
    m["reduceNoise"] = s.reduceNoise;
    m["muteSpedUpSound"] = s.muteSpedUpSound;
    return m;
}

void AppModel::setSettingsMap(const QVariantMap& fields) {
    RenderSettings s = settings();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // The map read back holds both background keys; only the one in use applies.
        if (it.key() == "backgroundGradient" && it.value().toLongLong() < 0) continue;
        if (it.key() == "backgroundImage" && it.value().toUrl().isEmpty()) continue;
        setField(s, it.key(), it.value());
    }
    setSettings(s);
}

bool AppModel::setSetting(const QString& name, const QVariant& value) {
    RenderSettings s = settings();
    if (!setField(s, name, value)) return false;
    setSettings(s);
    return true;
}

// ---- recorder and windows ----------------------------------------------------------------

void AppModel::showRecorder() {
    if (isBusy()) return;
    saveEdits();
    player_.pause();
    desktop_.hideMainWindow();
    desktop_.showToolbar();
}

void AppModel::hideRecorder() {
    if (phase_ == Phase::recording) return;
    desktop_.hideToolbar();
    desktop_.activateApplication();
    desktop_.showMainWindow();
}

void AppModel::attachMainWindow(QObject* window) {
    const bool hadWindow = !mainWindow_.isNull();
    mainWindow_ = window;
    if (!hadWindow && phase_ == Phase::idle) showRecorder();
}

void AppModel::startCountdown() {
    if (isBusy()) return;
    showRecorder();
    countdown_.start();
}

void AppModel::toggleRecording() {
    if (phase_ == Phase::recording) stopRecording();
    else startCountdown();
}

void AppModel::bringForward() {
    if (phase_ != Phase::starting && phase_ != Phase::recording) {
        hideRecorder();
        return;
    }
    // The toolbar holds Stop, except where a screen cast would record it: there the main
    // window's recording face does.
    if (windowsInRecordings()) {
        desktop_.activateApplication();
        desktop_.showMainWindow();
    } else {
        desktop_.showToolbar();
    }
}

void AppModel::startRecording() {
    if (isBusy()) return;
    if (!desktop_.screenCaptureAllowed()) {
        fail(permissionText, FailureKind::permission);
        hideRecorder();
        return;
    }
    player_.pause();
    // A screen cast would record the toolbar: it goes out of sight before capture starts.
    if (windowsInRecordings()) desktop_.hideToolbar();
    ++openGeneration_;  // an opening still under way must not replace the editor mid-recording
    const fs::path folder = RecordingFolders::newRecordingFolder(recordingsFolder_);
    flow_.setSound(soundChoices_.sound());
    setPhase(Phase::starting);
    runInBackground([this, folder](std::stop_token) {
        std::exception_ptr error;
        FailureKind kind = FailureKind::other;
        try {
            flow_.start(folder);
        } catch (const RecorderError& e) {
            error = std::current_exception();
            if (e.kind() == RecorderError::Kind::permissionDenied) kind = FailureKind::permission;
        } catch (...) {
            error = std::current_exception();
        }
        onGuiThread([this, error, kind] {
            if (error) {
                fail(describe(error), kind);
                hideRecorder();
            } else {
                setPhase(Phase::recording, {}, QDateTime::currentDateTime());
                // Whatever started it, a running recording keeps a control that stops it
                // in sight: on X11 the toolbar, which recordings leave out.
                if (!windowsInRecordings()) desktop_.showToolbar();
                bindStopShortcut();
            }
        });
    });
}

void AppModel::bindStopShortcut() {
    // The toolbar never takes the keyboard, so keys pressed while recording go to another
    // program unless taken for the whole desktop. On X11 a grab does it at once; another
    // program holding the keys leaves Stop to the toolbar.
    if (!windowsInRecordings()) {
        try {
            stopKey_ = std::make_unique<X11GlobalKey>(X11GlobalKey::Options{.display = display_}, [this] {
                const double pressed = HostClock::now();
                onGuiThread([this, pressed] { stopRecordingByKeys(pressed); });
            });
            emit stopShortcutChanged();
        } catch (const std::exception&) {
        }
        return;
    }
    // On Wayland the desktop's global shortcuts do it where offered. Binding may wait for
    // the user to confirm the keys in the desktop's dialog, so it happens off the GUI thread.
    const std::uint64_t generation = ++shortcutGeneration_;
    runInBackground([this, generation](std::stop_token) {
        std::shared_ptr<GlobalShortcut> shortcut;
        try {
            if (GlobalShortcut::offered())
                shortcut = std::make_shared<GlobalShortcut>(GlobalShortcut::Options{}, [this] {
                    const double pressed = HostClock::now();
                    onGuiThread([this, pressed] { stopRecordingByKeys(pressed); });
                });
        } catch (const std::exception&) {
            return;  // declined, or the desktop went away: Stop stays in the tray and the window
        }
        onGuiThread([this, generation, shortcut]() mutable {
            if (generation == shortcutGeneration_ && phase_ == Phase::recording && shortcut) {
                stopShortcut_ = std::move(shortcut);
                emit stopShortcutChanged();
            } else {
                releaseInBackground(std::move(shortcut));
            }
        });
    });
}

void AppModel::releaseStopShortcut() {
    ++shortcutGeneration_;  // a binding still under way is let go of when it ends
    const bool bound = stopShortcut_ || stopKey_;
    stopKey_.reset();
    releaseInBackground(std::move(stopShortcut_));
    if (bound) emit stopShortcutChanged();
}

QString AppModel::stopShortcut() const {
    return stopShortcut_ || stopKey_ ? QStringLiteral("Ctrl+Shift+R") : QString();
}

void AppModel::releaseInBackground(std::shared_ptr<GlobalShortcut> shortcut) {
    // Closing waits for the portal; the GUI thread does not.
    if (shortcut) runInBackground([shortcut = std::move(shortcut)](std::stop_token) mutable { shortcut.reset(); });
}

void AppModel::stopRecording() { stopRecordingFrom(std::numeric_limits<double>::infinity()); }

void AppModel::stopRecordingByKeys(double pressed) {
    // Ctrl and Shift went down a moment before the letter: their presses, and typing in
    // that moment, are left out with it, not heard as typing at the end of the recording.
    constexpr double modifiersLead = 1.5;  // seconds
    stopRecordingFrom(pressed - modifiersLead);
}

void AppModel::stopRecordingFrom(double keysUntil) {
    if (phase_ != Phase::recording || !flow_.isRecording()) return;
    releaseStopShortcut();
    setPhase(Phase::processing);
    desktop_.hideToolbar();
    desktop_.activateApplication();
    desktop_.showMainWindow();
    const std::uint64_t generation = ++openGeneration_;
    runInBackground([this, generation, keysUntil](std::stop_token) {
        Opened opened;
        std::exception_ptr error;
        try {
            // A capture that ended badly still leaves its description when the movie has
            // frames (the flow writes it before rethrowing): it can be opened later.
            RecordingFlow::Finished finished = flow_.stop(keysUntil);
            opened.session = std::move(finished.session);
            opened.folder = std::move(finished.folder);
            opened.duration = MovieReader::probe(opened.session.videoURL).duration;
        } catch (...) {
            error = std::current_exception();
        }
        onGuiThread([this, generation, opened = std::move(opened), error] {
            refreshRecent();  // whatever the outcome, what is on disk now
            if (error) {
                if (generation == openGeneration_) fail(describe(error));
                return;
            }
            finishOpening(generation, opened, {});
        });
    });
}

void AppModel::discardRecording() {
    if (phase_ != Phase::recording || !flow_.isRecording()) return;
    releaseStopShortcut();
    setPhase(Phase::processing);
    runInBackground([this](std::stop_token) {
        const std::optional<fs::path> folder = flow_.folder();
        // Finished as by Stop, so that a recording restored from the trash opens; a capture
        // that failed still goes to the trash as it is.
        try {
            flow_.stop();
        } catch (...) {
        }
        std::string refused;
        try {
            std::error_code ec;
            if (folder && fs::exists(*folder, ec)) Trash::moveToTrash(*folder);
        } catch (const std::exception& e) {
            refused = e.what();
        }
        onGuiThread([this, refused, folder] {
            if (refused.empty()) {
                setPhase(session_ ? Phase::editing : Phase::idle);
                return;
            }
            fail(refused + " The recording was kept in " + folder->string() + ".");
            hideRecorder();  // the main window says so
        });
    });
}

// ---- opening -------------------------------------------------------------------------

void AppModel::openRecording() {
    if (recordingUnderWay()) return;
    DesktopServices::OpenDialog dialog;
    dialog.message = "Choose a recording folder or its events.json";
    dialog.filter = "Recordings (*.json)";
    dialog.foldersSelectable = true;
    dialog.startFolder = recordingsFolder_;
    const std::optional<fs::path> chosen = desktop_.chooseFileToOpen(dialog);
    if (!chosen || chosen->empty()) return;
    startOpening(*chosen);
}

void AppModel::openRecordingAt(const QString& path) {
    if (path.isEmpty()) return;
    startOpening(fs::path(path.toStdString()));
}

bool AppModel::listed(const QString& folder) const {
    if (recovered_.contains(folder)) return true;
    return std::any_of(recent_.begin(), recent_.end(),
                       [&](const RecentRecordings::Entry& e) { return QString::fromStdString(e.folder.string()) == folder; });
}

void AppModel::trashRecording(const QString& folder) {
    // Only a listed folder: the view must never be able to move an arbitrary path.
    if (!listed(folder)) return;
    const fs::path path(folder.toStdString());
    std::error_code ec;
    if (folder_ && fs::equivalent(*folder_, path, ec)) return;
    try {
        Trash::moveToTrash(path);
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    if (recovered_.removeAll(folder) > 0) emit recoveredRecordingsChanged();
    const auto gone = std::remove_if(recent_.begin(), recent_.end(), [&](const RecentRecordings::Entry& e) {
        return QString::fromStdString(e.folder.string()) == folder;
    });
    if (gone != recent_.end()) {
        recent_.erase(gone, recent_.end());
        showRecent();
    }
}

void AppModel::revealRecording(const QString& folder) {
    if (!listed(folder)) return;
    const fs::path path(folder.toStdString());
    if (!desktop_.reveal(path / RecordingFolders::movieName)) setUnshownFolder(folder);
}

void AppModel::showRecent() {
    recentList_.show(recent_, recovered_);
}

void AppModel::refreshRecent() {
    if (!listRecent_) return;
    const std::uint64_t generation = ++recentGeneration_;
    runInBackground([this, generation, recordings = recordingsFolder_, thumbnails = thumbnailsFolder_](std::stop_token) {
        std::vector<RecentRecordings::Entry> found = RecentRecordings::list(recordings, thumbnails);
        onGuiThread([this, generation, found = std::move(found)]() mutable {
            if (generation != recentGeneration_) return;
            recent_ = std::move(found);
            showRecent();
        });
    });
}

void AppModel::startOpening(const fs::path& path) {
    // An opening finishing during a recording would leave the capture running unseen.
    if (recordingUnderWay()) return;
    const std::uint64_t generation = ++openGeneration_;
    runInBackground([this, generation, path](std::stop_token) {
        Opened opened;
        std::exception_ptr error;
        std::optional<fs::path> rebuildable;
        try {
            opened = RecordingRecovery::openWithLength(path);
        } catch (const RecordingRecovery::RebuildableDamage& damaged) {
            error = std::current_exception();
            rebuildable = damaged.folder();
        } catch (...) {
            error = std::current_exception();
        }
        onGuiThread([this, generation, opened = std::move(opened), error, rebuildable] {
            if (error) {
                if (generation != openGeneration_) return;
                if (rebuildable) {
                    rebuildableFolder_ = *rebuildable;
                    fail("Could not open recording: " + describe(error) +
                             ". Its crash journal can rebuild the description.",
                         FailureKind::rebuildableDescription);
                } else {
                    fail("Could not open recording: " + describe(error));
                }
                return;
            }
            finishOpening(generation, opened, "Could not open recording: ");
        });
    });
}

void AppModel::rebuildRecording() {
    if (failureKind() != FailureKind::rebuildableDescription) return;
    const fs::path folder = rebuildableFolder_;
    const std::uint64_t generation = ++openGeneration_;
    setPhase(Phase::processing);
    runInBackground([this, generation, folder](std::stop_token) {
        Opened opened;
        std::exception_ptr error;
        try {
            RecordingRecovery::rebuild(folder);
            opened = RecordingRecovery::openWithLength(folder);
        } catch (...) {
            error = std::current_exception();
        }
        onGuiThread([this, generation, opened = std::move(opened), error] {
            refreshRecent();
            if (error) {
                if (generation == openGeneration_) fail("Could not rebuild the recording: " + describe(error));
                return;
            }
            finishOpening(generation, opened, "Could not open recording: ");
        });
    });
}

void AppModel::finishOpening(std::uint64_t generation, const Opened& opened, const std::string& failurePrefix) {
    if (generation != openGeneration_) return;  // a later opening (or a recording) took over
    saveEdits();  // of the recording open until now
    // The edits kept beside the recording; without any, the look last used. Edits that
    // can't be read open the recording as never edited (the damaged file is kept aside);
    // those of a newer version are refused, so that nothing here ever writes over them.
    Project project;
    project.settings = settings();
    QString notice;
    try {
        if (std::optional<Project> kept = ProjectFile::read(opened.folder, editorDefaults())) project = std::move(*kept);
    } catch (const ProjectFile::Error& e) {
        if (e.kind() != ProjectFile::Error::Kind::damaged) {
            fail(failurePrefix + e.what());
            return;
        }
        notice = QString::fromUtf8(e.what());
    } catch (...) {
        fail(failurePrefix + describe(std::current_exception()));
        return;
    }
    std::optional<EditHistory> previous = std::move(history_);
    history_.emplace(std::move(project));
    try {
        // The player builds the new recording's sounds and first look before letting the
        // open one go, so a failure here leaves the open recording as it was.
        player_.open(opened.session, opened.duration, cursorArt(), opened.folder);
    } catch (...) {
        history_ = std::move(previous);
        fail(failurePrefix + describe(std::current_exception()));
        return;
    }
    gesture_ = 0;
    unsaved_ = false;
    autosave_.stop();
    session_ = opened.session;
    ++sessionsOpened_;
    folder_ = opened.folder;
    recordingDuration_ = opened.duration;
    emit sessionChanged();
    emit settingsChanged();
    emit historyChanged();
    setNotice(notice);
    setExportedURL({});
    player_.updatePreviewAudio();
    setPhase(Phase::editing);
    player_.play();
}

void AppModel::dismissFailure() {
    if (phase_ != Phase::failed) return;
    setPhase(session_ ? Phase::editing : Phase::idle);
}

// ---- export --------------------------------------------------------------------------

namespace {

std::string saveFilter(ExportFormat::Container container) {
    switch (container) {
    case ExportFormat::Container::mp4: return "MPEG-4 movie (*.mp4)";
    case ExportFormat::Container::webm: return "WebM movie (*.webm)";
    case ExportFormat::Container::gif: return "GIF animation (*.gif)";
    }
    return "MPEG-4 movie (*.mp4)";
}

std::string lowered(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

void AppModel::askExportChoices() {
    if (!session_ || exportProgress_) return;
    if (const QString refusal = exportRefusal(); !refusal.isEmpty()) {
        setNotice(refusal);
        return;
    }
    exportChoices_.refresh();
    emit exportChoicesAsked();
}

void AppModel::exportRecording() {
    if (!session_ || exportProgress_) return;
    if (const QString refusal = exportRefusal(); !refusal.isEmpty()) {
        setNotice(refusal);
        return;
    }
    const ExportChoices choices = exportChoices_.choices();
    const std::string suffix(ExportFormats::nameOf(choices.format.container));
    DesktopServices::SaveDialog dialog;
    dialog.filter = saveFilter(choices.format.container);
    dialog.proposedName = fs::path(RecordingFolders::exportFileName()).replace_extension(suffix).string();
    dialog.suffix = suffix;
    if (folder_) dialog.startFolder = *folder_;
    const std::optional<fs::path> chosen = desktop_.chooseFileToSave(dialog);
    if (!chosen || chosen->empty()) return;
    // The file is what its name says: another format's extension is replaced, any other
    // name ("talk.v2") gets the format's after it.
    fs::path to = fs::absolute(*chosen);
    if (const std::string extension = lowered(to.extension().string()); extension != "." + suffix) {
        if (extension == ".mp4" || extension == ".webm" || extension == ".gif") to.replace_extension(suffix);
        else to += "." + suffix;
    }
    try {
        // The save dialog lets any name be typed: never one of the recording's own files.
        RecordingSources::checkDestination(to, RecordingSources::of(folder_ ? *folder_ : session_->videoURL.parent_path(), *session_));
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }

    if (!exportChoicesFile_.empty()) {
        try {
            ExportChoicesFile::write(exportChoicesFile_, choices);
        } catch (const std::exception& e) {
            setNotice(QStringLiteral("Couldn't keep the export choices: %1").arg(QString::fromUtf8(e.what())));
        }
    }

    player_.pause();
    setExportProgress(0.0);
    setExportedURL({});
    const std::uint64_t generation = ++exportGeneration_;
    // The renderer keeps its own copies: settings changed during the export don't affect it.
    auto made = std::make_shared<Renderer>(*session_, project(), cursorArt());
    // The default choices are the classic export of the look's own width and rate.
    if (!(choices == ExportChoices{})) made->setChoices(choices);
    std::shared_ptr<const Renderer> renderer = std::move(made);
    exportStop_ = runInBackground([this, generation, renderer, to](std::stop_token stop) {
        std::exception_ptr error;
        try {
            renderer->render(
                to,
                [this, generation](double value) {
                    onGuiThread([this, generation, value] {
                        // Late values of an ended or cancelled export never bring it back.
                        if (generation == exportGeneration_ && exportProgress_) setExportProgress(value);
                    });
                },
                stop);
        } catch (...) {
            error = std::current_exception();
        }
        onGuiThread([this, generation, error, to] {
            if (generation != exportGeneration_) return;  // cancelled meanwhile
            ++exportGeneration_;
            setExportProgress(std::nullopt);
            if (!error) {
                setExportedURL(QUrl::fromLocalFile(QString::fromStdString(to.string())));
                return;
            }
            try {
                std::rethrow_exception(error);
            } catch (const OperationCancelled&) {
            } catch (...) {
                fail(describe(error));
            }
        });
    });
}

void AppModel::cancelExport() {
    if (!exportProgress_) return;
    ++exportGeneration_;
    exportStop_.request_stop();
    setExportProgress(std::nullopt);
}

void AppModel::revealExportedFile() {
    if (exportedURL_.isEmpty()) return;
    const fs::path file(exportedURL_.toLocalFile().toStdString());
    if (!desktop_.reveal(file)) setUnshownFolder(QString::fromStdString(file.parent_path().string()));
}

void AppModel::copyExportedFile() {
    if (exportedURL_.isEmpty()) return;
    desktop_.copyFile(fs::path(exportedURL_.toLocalFile().toStdString()));
}

void AppModel::copyUnshownFolder() {
    if (unshownFolder_.isEmpty()) return;
    desktop_.copyText(unshownFolder_.toStdString());
    setUnshownFolder({});
}

// ---- background and system settings -------------------------------------------------------

void AppModel::chooseBackgroundImage() {
    DesktopServices::OpenDialog dialog;
    dialog.message = "Choose a background image";
    dialog.filter = "Images (*.png *.jpg *.jpeg)";
    dialog.startFolder = picturesFolder_;
    const std::optional<fs::path> chosen = desktop_.chooseFileToOpen(dialog);
    if (!chosen || chosen->empty()) return;
    // The composer's own loader decides, so a picture accepted here is one it can draw.
    if (!Image::fromFile(*chosen)) {
        fail("Couldn't open " + chosen->filename().string() + " as an image.");
        return;
    }
    editSettings([&](RenderSettings& s) { s.background = BackgroundStyle::image(fs::absolute(*chosen)); });
}

void AppModel::openAccessibilitySettings() { desktop_.openSettings(DesktopServices::SettingsPane::accessibility); }

QString AppModel::keyboardAccessHint() const {
    return QString::fromStdString(CaptureBackends::keyboardAccessHint(flow_.backend()));
}

bool AppModel::keyboardAccess() {
    if (!keyboardAccessPoll_) {
        // Asked first when a view shows it, then every two seconds: access granted meanwhile
        // (a group joined, an X server restarted) shows without a restart of the view.
        keyboardAccessPoll_ = std::make_unique<QTimer>();
        keyboardAccessPoll_->setInterval(2000);
        connect(keyboardAccessPoll_.get(), &QTimer::timeout, this, &AppModel::refreshKeyboardAccess);
        keyboardAccessPoll_->start();
        keyboardAccess_ = CaptureBackends::keyboardAccess(flow_.backend(), display_);
    }
    return keyboardAccess_;
}

void AppModel::refreshKeyboardAccess() {
    const bool granted = CaptureBackends::keyboardAccess(flow_.backend(), display_);
    if (granted == keyboardAccess_) return;
    keyboardAccess_ = granted;
    emit keyboardAccessChanged();
}

void AppModel::saveBeforeExit() {
    saveEdits();
    if (exportProgress_) cancelExport();
    for (Worker& w : workers_) w.thread.request_stop();
    workers_.clear();
    releaseStopShortcut();
    if (!flow_.isRecording()) return;
    try {
        flow_.stop();
    } catch (...) {
        // What could be written is on disk; a journal left behind is recovered at the next start.
    }
}

// ---- edits ----------------------------------------------------------------------------

Project AppModel::project() const {
    if (history_) return history_->current();
    Project none;
    none.settings = settings_;
    return none;
}

void AppModel::beginGesture() {
    if (history_) gesture_ = history_->beginGesture();
}

void AppModel::commitGesture() {
    gesture_ = 0;
    player_.settleGesture();
}

void AppModel::undo() {
    if (!canUndo()) return;
    gesture_ = 0;
    const Project before = history_->current();
    history_->undo();
    projectChanged(before);
}

void AppModel::redo() {
    if (!canRedo()) return;
    gesture_ = 0;
    const Project before = history_->current();
    history_->redo();
    projectChanged(before);
}

QString AppModel::undoText() const {
    return QString::fromStdString(history_ ? history_->undoLabel() : std::string("Undo"));
}

QString AppModel::redoText() const {
    return QString::fromStdString(history_ ? history_->redoLabel() : std::string("Redo"));
}

QString AppModel::exportRefusal() const {
    if (!history_ || !TimeMap(history_->current(), recordingDuration_).keepsNothing()) return {};
    return QString::fromUtf8(TimeMap::nothingLeftMessage.data(), qsizetype(TimeMap::nothingLeftMessage.size()));
}

void AppModel::setNotice(QString text) {
    if (text == notice_) return;
    notice_ = std::move(text);
    emit noticeChanged();
}

void AppModel::apply(const Edit& edit) {
    if (!history_ || exportProgress_) return;
    if (!edit) {
        setNotice(QString::fromStdString(edit.reason()));
        return;
    }
    gesture_ = 0;
    const Project before = history_->current();
    if (history_->record(edit)) projectChanged(before);
    setNotice({});
}

void AppModel::applyInGesture(const Edit& edit) {
    if (!history_ || exportProgress_) return;
    if (!edit) return setNotice(QString::fromStdString(edit.reason()));
    const Project before = history_->current();
    if (history_->record(edit, gesture_)) projectChanged(before);
    setNotice({});
}

void AppModel::projectChanged(const Project& before) {
    unsaved_ = true;
    autosave_.start();
    if (history_->current().settings != before.settings) emit settingsChanged();
    emit historyChanged();
    player_.updatePreviewAudio();
    // A dragged handle keeps the preview following it; a single edit shows at once, only
    // the latest of several in quick succession.
    if (gesture_) {
        // A dragged edge of what is kept scrubs the player there, until the drag ends.
        if (!player_.showByScrubbing()) player_.updatePreviewPromptly();
    } else {
        // The moment the edit brings under the playhead shows at once where the player has
        // it; the rebuild follows.
        player_.showByScrubbing();
        player_.updatePreviewNow();
    }
}

double AppModel::playheadOnRecording() const {
    const double at = player_.currentTime();
    const std::shared_ptr<const TimeMap> map = player_.timeMap();
    return map ? map->toRecording(at) : at;
}

EditContext AppModel::editContext() const {
    // The automatic zooms are the preview's: with the typing it follows once that is found.
    const RenderSettings& settings = history_->current().settings;
    const std::span<const CameraPath::Typing> typing =
        settings.followTyping ? player_.typing() : std::span<const CameraPath::Typing>{};
    if (!automaticZooms_ || automaticZooms_->session != sessionsOpened_ || !(automaticZooms_->settings == settings) ||
        automaticZooms_->typing != typing.data() || automaticZooms_->typingCount != typing.size()) {
        const CameraPath camera(*session_, settings, recordingDuration_, typing);
        automaticZooms_ = AutomaticZooms{sessionsOpened_, settings, typing.data(), typing.size(), camera.segments(), camera.width(),
                                         camera.height()};
    }
    return {recordingDuration_, automaticZooms_->width, automaticZooms_->height, automaticZooms_->segments,
            session_->cursor};
}

void AppModel::splitAtPlayhead() {
    if (!history_ || !session_) return;
    apply(ProjectEdits::split(history_->current(), editContext(), playheadOnRecording()));
}

void AppModel::deletePieceAtPlayhead() {
    if (!history_ || !session_) return;
    const std::optional<std::size_t> piece =
        TimeMap(history_->current(), recordingDuration_).pieceAtRecording(playheadOnRecording());
    if (!piece) return setNotice("There is nothing to delete there: that moment is cut.");
    apply(ProjectEdits::deletePiece(history_->current(), editContext(), *piece));
}

void AppModel::setPieceSpeed(double speed) {
    if (!history_ || !session_) return;
    const std::optional<Speed> known = speedOfFactor(speed);
    if (!known) return setNotice("A piece plays at 1×, 1.5×, 2×, 4× or 8×.");
    const std::optional<std::size_t> piece =
        TimeMap(history_->current(), recordingDuration_).pieceAtRecording(playheadOnRecording());
    if (!piece) return setNotice("There is nothing to speed up there: that moment is cut.");
    apply(ProjectEdits::setPieceSpeed(history_->current(), editContext(), *piece, *known));
}

void AppModel::addZoomAtPlayhead() {
    if (!history_ || !session_) return;
    apply(ProjectEdits::addZoom(history_->current(), editContext(), playheadOnRecording()));
}

void AppModel::resetZooms() {
    if (!history_) return;
    apply(ProjectEdits::resetZooms(history_->current()));
}

void AppModel::saveEdits() {
    autosave_.stop();
    if (!history_ || !folder_ || !unsaved_) return;
    unsaved_ = false;
    const Project& project = history_->current();
    settings_ = project.settings;  // the starting look of the next recording
    try {
        ProjectFile::write(*folder_, project);
    } catch (const std::exception& e) {
        setNotice(QString::fromUtf8(e.what()));
    }
    if (lookFile_.empty()) return;
    try {
        LookFile::write(lookFile_, project.settings);
    } catch (const std::exception&) {
        // Only the next recording's first look is lost; the edits themselves are saved.
    }
}

void AppModel::openSystemSettings() { desktop_.openSettings(DesktopServices::SettingsPane::screenCapture); }

}  // namespace reelwright

/*
 * Drives `AppModel` as the user interface would and checks the phases, texts, files and desktop
 * calls that follow. `ScriptedDesktop` plays the dialogs and windows: a test queues answers for it
 * and takes the list of calls it got. The base fixture makes a model on a scratch folder; others
 * add an open recording with input, a still recording for edits, or a virtual X display to record.
 * Openings, rebuilds and exports finish later, so tests note a count, act, and wait with
 * `runUntil` for the count or the phase to change.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "app/AppModel.h"
#include "app/QtTestApp.h"
#include "recording/RecentRecordings.h"
#include "app/ScriptedDesktop.h"
#include "capture/X11GlobalKey.h"
#include "edit/LookFile.h"
#include "edit/OutputTimeline.h"
#include "edit/ProjectFile.h"
#include "edit/TimeMap.h"
#include "media/MovieWriter.h"
#include "preview/PreviewSound.h"
#include "render/SoundTrackFixture.h"
#include "recording/RecordingFolders.h"
#include "support/MediaTestSupport.h"
#include "support/VirtualDisplay.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;
using Phase = AppModel::Phase;

/// Row `i` of the model's recordings list, by role name.
QVariantMap recentRow(AppModel& model, int i) {
    RecentRecordingsModel& list = *model.recentRecordings();
    QVariantMap row;
    const QHash<int, QByteArray> roles = list.roleNames();
    for (auto role = roles.begin(); role != roles.end(); ++role)
        row[QString::fromUtf8(role.value())] = list.data(list.index(i), role.key());
    return row;
}

/// A capture like the recorder's: a few changed pictures, fragmented QuickTime, held to `end`.
void writeCapture(const fs::path& file, int width, int height, double end) {
    // One picture every 0.25 s from 0 up to, but not including, `end`: for 1 s these are 0, 0.25,
    // 0.5 and 0.75, and the last is held to 1 s. So the picture at second t has the index t /
    // 0.25, rounded down, which the edit tests rely on.
    MovieWriterSettings s = MovieWriterSettings::capture(width, height);
    std::vector<double> times;
    for (double t = 0; t < end; t += 0.25) times.push_back(t);
    writeIndexedMovie(file, width, height, times, s, end);
}

/// Points HOME and XDG_DATA_HOME into `folder` for as long as it lives, so that the desktop's
/// trash is `folder`/data/Trash.
class PrivateHome {
public:
    // Remembers only the variables that were set, because an absent one has no value to put back.
    // It has to be made before the code under test looks for the trash, and to live until the last
    // check of it.
    explicit PrivateHome(const fs::path& folder) {
        for (const char* name : {"HOME", "XDG_DATA_HOME"})
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
        fs::create_directories(folder / "data");
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    }
    ~PrivateHome() {
        // Both are unset first and then the saved ones restored, so a variable that was absent
        // before is absent again instead of pointing into the scratch folder.
        unsetenv("HOME");
        unsetenv("XDG_DATA_HOME");
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }
    // Nothing here makes this folder: it appears when something is trashed, or a test puts a file
    // in its place to make trashing fail.
    fs::path trash() const { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash"; }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

/// Counts a signal's emissions for as long as it lives.
class SignalCount {
public:
    // Takes any signal of the model, whatever its arguments, since the lambda uses none. The
    // lambda holds `this`, so the destructor disconnects it: the model may outlive the counter and
    // would go on calling it.
    template <typename Signal>
    SignalCount(const AppModel* model, Signal signal)
        : connection_(QObject::connect(model, signal, [this] { ++count_; })) {}
    ~SignalCount() { QObject::disconnect(connection_); }
    int count() const { return count_; }

private:
    int count_ = 0;
    QMetaObject::Connection connection_;
};

// Base of all the model tests: a scratch folder, a scripted desktop, options and a model. A test
// that needs other options changes `options` and calls `make` again, as they are read when a model
// is made. The connection from `watch` belongs to one model, so `watch` must follow each `make`
// whose openings are to be counted.
class AppModelTest : public ::testing::Test {
protected:
    // Qt's images, signals and timers need an application object, which must exist before the
    // first model and serves the whole suite.
    static void SetUpTestSuite() { guiApp(); }

    /// A new model with `options` (its folders inside the scratch folder).
    AppModel& make() {
        options.recordingsFolder = recordings;
        options.picturesFolder = dir.path("Pictures");
        options.thumbnailsFolder = dir.path("thumbnails");
        // The new model is built before the assignment destroys the old one, so for a moment both
        // exist. Tests where the old model must be gone before the new one reads its files call
        // `model.reset()` first.
        model = std::make_unique<AppModel>(desktop, options);
        return *model;
    }

    /// A finished recording folder: "raw.mov" of `seconds` and its "events.json" with two
    /// clicks and one key press.
    fs::path writeRecording(const std::string& name, double seconds = 1, int width = 160, int height = 100) {
        const fs::path folder = recordings / name;
        fs::create_directories(folder);
        // The description is saved with the same size as the movie, so its positions are already
        // movie pixels. The clicks lie at 0.3 and 0.6 s and the key at 0.5 s; the sound test after
        // a cut depends on these times.
        writeCapture(folder / "raw.mov", width, height, seconds);
        RecordingSession s;
        s.videoURL = folder / "raw.mov";
        s.width = width;
        s.height = height;
        s.cursor = {{0, 20, 20}, {0.3, 80, 50}};
        s.clicks = {{0.3, 80, 50}, {0.6, 20, 20}};
        s.keys = std::vector<KeyEvent>{{0.5, KeyKind::space}};
        s.save(folder / "events.json");
        return folder;
    }

    /// Opens `path` without the dialog and waits for the outcome.
    void openAt(const fs::path& path) {
        // The count is taken before the call so that an outcome can't be missed. A failed opening
        // ends the wait as well, so callers must check the phase themselves. A failed assertion
        // here leaves only this helper, not the test.
        const int before = openings;
        model->openRecordingAt(QString::fromStdString(path.string()));
        ASSERT_TRUE(runUntil([&] { return openings > before; }, 10000));
    }

    bool settled() const { return model->phase() == Phase::editing || model->phase() == Phase::failed; }

    ScratchFolder dir;
    // Built from `dir`, so it must stay declared after it. The folder isn't created here, which
    // lets tests check that a refused start makes none.
    fs::path recordings = dir.path("Videos/Reelwright");
    ScriptedDesktop desktop;
    AppModel::Options options;
    int openings = 0;  // phase changes into editing or failed
    std::unique_ptr<AppModel> model;  // last: goes first

    void SetUp() override {
        make();
        watch();
    }
    void watch() {
        // Counts an arrival in editing or failed, not the passing phases, so one finished opening
        // adds one.
        QObject::connect(model.get(), &AppModel::phaseChanged, [this] {
            if (settled()) ++openings;
        });
    }
};

TEST_F(AppModelTest, StartsIdleAndTheFirstWindowReportShowsTheRecorder) {
    EXPECT_EQ(model->phase(), Phase::idle);
    EXPECT_EQ(model->settings(), AppModel::editorDefaults());
    // With no recording open the preview has a 16:10 shape and no real size.
    EXPECT_EQ(model->previewSize(), QSizeF(16, 10));
    EXPECT_FALSE(model->isBusy());
    EXPECT_FALSE(model->exporting());
    EXPECT_FALSE(model->hasSession());

    QObject window;
    model->attachMainWindow(&window);
    // `take` returns the calls since the last take and empties the list, so each check sees its
    // own step only. The order of the calls counts too.
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"hideMainWindow", "showToolbar"}));
    QObject other;
    model->attachMainWindow(&other);  // a later report only replaces the reference
    EXPECT_TRUE(desktop.take().empty());

    model->openSystemSettings();
    model->openAccessibilitySettings();
    model->revealExportedFile();  // nothing exported: nothing to reveal
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"settings: screenCapture", "settings: accessibility"}));
}

TEST_F(AppModelTest, RefusedPermissionFailsWithItsTextAndCreatesNoFolder) {
    desktop.captureAllowed = false;
    // The refusal is known before the call returns, so nothing is waited for. Permission is asked
    // before the recording's folder is made, which the missing `recordings` folder shows.
    model->startRecording();
    EXPECT_EQ(model->phase(), Phase::failed);
    EXPECT_EQ(model->failureText().toStdString(), AppModel::permissionText);
    EXPECT_TRUE(model->failedForPermission());
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"screenCaptureAllowed", "hideToolbar", "activateApplication",
                                                        "showMainWindow"}));
    EXPECT_FALSE(fs::exists(recordings));
    model->dismissFailure();
    EXPECT_EQ(model->phase(), Phase::idle);
}

TEST_F(AppModelTest, ACaptureThatCannotStartFailsWithTheRecordersText) {
    options.flow.recorder.display = options.flow.tracker.display = ":4093";  // no such server
    // The model from `SetUp` was made with the old options; only a new one gets the display that
    // doesn't exist. The phases are read directly here, so `watch` isn't needed.
    make();
    SignalCount busy(model.get(), &AppModel::busyChanged);
    model->startRecording();
    EXPECT_EQ(model->phase(), Phase::starting);
    EXPECT_TRUE(model->isBusy());
    model->startRecording();  // busy: nothing
    ASSERT_TRUE(runUntil([&] { return model->phase() == Phase::failed; }));
    EXPECT_EQ(model->failureText(), "Could not find a display to record.");
    EXPECT_FALSE(model->isBusy());
    // Once when the start began and once when it failed. The second `startRecording` was ignored
    // and added no change; likewise permission was asked for only once.
    EXPECT_EQ(busy.count(), 2);
    const auto calls = desktop.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "screenCaptureAllowed"), 1);
    EXPECT_EQ(calls.back(), "showMainWindow");
    // The new folder is left in place, empty.
    ASSERT_TRUE(fs::exists(recordings));
    // One folder, although `startRecording` was called twice: the ignored call made none.
    EXPECT_EQ(std::distance(fs::directory_iterator(recordings), fs::directory_iterator()), 1);
}

TEST_F(AppModelTest, OpeningARecordingShowsItAndAFailedOneKeepsItOpen) {
    const fs::path first = writeRecording("Recording A", 1);
    // The scripted dialog returns this path as the user's choice. `openRecording` goes through the
    // dialog, while `openAt` passes a path directly.
    desktop.answers.push_back(first);  // a folder
    model->openRecording();
    ASSERT_TRUE(runUntil([&] { return openings == 1; }));
    ASSERT_EQ(model->phase(), Phase::editing) << model->failureText().toStdString();
    EXPECT_EQ(desktop.opened.at(0).message, "Choose a recording folder or its events.json");
    EXPECT_TRUE(desktop.opened.at(0).foldersSelectable);
    EXPECT_EQ(desktop.opened.at(0).startFolder, recordings);
    EXPECT_EQ(model->clickCount(), 2);
    EXPECT_EQ(model->keyPressCount(), 1);
    EXPECT_NEAR(model->duration(), 1, 0.05);
    EXPECT_EQ(model->previewSize().width(), 640);  // the preview's smallest canvas, no longer 16:10
    EXPECT_EQ(model->folder(), first);
    EXPECT_TRUE(model->player()->isPlaying());
    // Kept to compare after the failures: the same pointer means that a failed opening left the
    // running player alone and didn't build it again.
    PreviewSound* sound = model->player()->sound();

    // Not a recording, not there: the text says so, and the open recording stays open.
    std::ofstream(dir.path("text.json")) << "this is not a recording";
    struct Case {
        fs::path path;
        std::string begins;
    };
    // One file exists but can't be read as a recording, the other path doesn't exist. Both must
    // fail with the same opening words.
    const Case cases[] = {{dir.path("text.json"), "Could not open recording: "},
                          {dir.path("absent"), "Could not open recording: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        openAt(c.path);
        ASSERT_EQ(model->phase(), Phase::failed);
        EXPECT_TRUE(model->failureText().startsWith(QString::fromStdString(c.begins))) << model->failureText().toStdString();
        // Longer than the fixed words, so a reason follows them.
        EXPECT_GT(model->failureText().size(), int(c.begins.size()));
        EXPECT_EQ(model->folder(), first);
        EXPECT_EQ(model->player()->sound(), sound);
        EXPECT_NEAR(model->duration(), 1, 0.05);
        // Dismissing goes back to editing, not to idle, because the first recording is still open.
        // The next case then starts from the same state.
        model->dismissFailure();
        EXPECT_EQ(model->phase(), Phase::editing);
    }

    // A folder moved elsewhere finds its movie beside the description (opened by its file).
    const fs::path moved = dir.path("Elsewhere/Moved");
    fs::create_directories(moved.parent_path());
    // The description was saved while the movie lay in "Recording B", a path that no longer exists
    // after the rename. The model has to find the movie next to the file it was given.
    fs::rename(writeRecording("Recording B", 2), moved);
    openAt(moved / "events.json");
    ASSERT_EQ(model->phase(), Phase::editing) << model->failureText().toStdString();
    EXPECT_EQ(model->session()->videoURL, moved / "raw.mov");
    EXPECT_EQ(model->folder(), moved);
    EXPECT_NEAR(model->duration(), 2, 0.05);
}

// A damaged description of a folder that still has its crash journal: the failure says so in
// plain words and offers the rebuild, which keeps the damaged file and opens the recording.
TEST_F(AppModelTest, ADamagedDescriptionIsRebuiltFromTheJournalOnRequest) {
    const fs::path folder = writeRecording("Recording damaged", 1);
    // The journal holds two "c" lines, and the rebuilt recording must report two clicks.
    std::ofstream(folder / "journal.recovered.rwj")
        << "reelwright-journal 1\nscreen 0 0 160 100 1\nstart 7\nfirst 7\nm 7.1 10 30\nc 7.2 10 30\nc 7.4 10 30\n";
    // The first 100 bytes end in the middle of the JSON, which gives the "ends too early" failure.
    // The same 100 is checked again below as the size of the file that was set aside.
    std::filesystem::resize_file(folder / "events.json", 100);
    openAt(folder);
    ASSERT_EQ(model->phase(), Phase::failed);
    EXPECT_EQ(model->failureKind(), AppModel::FailureKind::rebuildableDescription);
    EXPECT_FALSE(model->failedForPermission());
    EXPECT_TRUE(model->failureText().contains("events.json is damaged: it ends too early")) << model->failureText().toStdString();

    const int before = openings;
    // No path is passed: the model remembers which recording failed to open.
    model->rebuildRecording();
    ASSERT_TRUE(runUntil([&] { return openings > before; }, 10000));
    ASSERT_EQ(model->phase(), Phase::editing) << model->failureText().toStdString();
    EXPECT_EQ(model->failureKind(), AppModel::FailureKind::none);
    EXPECT_EQ(model->clickCount(), 2);
    // The damaged file is kept under another name with its full content; the rebuild takes over
    // only the name "events.json".
    EXPECT_EQ(std::filesystem::file_size(folder / "events.damaged.json"), 100u);

    // Without a journal, only the failure: nothing to offer.
    const fs::path plain = writeRecording("Recording plain", 1);
    // The same damage, but no journal in the folder: the failure must be of the kind that offers
    // no rebuild.
    std::filesystem::resize_file(plain / "events.json", 100);
    openAt(plain);
    EXPECT_EQ(model->failureKind(), AppModel::FailureKind::other);
}

TEST_F(AppModelTest, TheOpeningStartedLastWins) {
    // The first needs rebuilding from its movie, so it is the slower one.
    const fs::path slow = recordings / "Recording slow";
    fs::create_directories(slow);
    // A movie without "events.json". It is also larger and longer than the quick one, so its
    // opening takes more time.
    writeCapture(slow / "raw.mov", 320, 200, 3);
    const fs::path quick = writeRecording("Recording quick", 1);
    // Both orders matter. With the quick one last, the slow one finishes later and must not
    // replace it. With the slow one last, the quick result comes first and must not be shown.
    for (const fs::path& last : {quick, slow}) {
        const fs::path first = last == quick ? slow : quick;
        SCOPED_TRACE(last);
        openings = 0;
        model->openRecordingAt(QString::fromStdString(first.string()));
        model->openRecordingAt(QString::fromStdString(last.string()));
        ASSERT_TRUE(runUntil([&] { return openings >= 1; }, 10000));
        runFor(500);  // time for the other to finish too
        // Exactly one outcome even after the extra time: the opening that was overtaken reports
        // neither a success nor a failure.
        EXPECT_EQ(openings, 1);
        ASSERT_EQ(model->phase(), Phase::editing) << model->failureText().toStdString();
        EXPECT_EQ(model->folder(), last);
    }
}

TEST_F(AppModelTest, RecordingsACrashLeftAreRecoveredAtStart) {
    const fs::path crashed = recordings / "Recording 2025-03-07 at 14.05.09";
    fs::create_directories(crashed);
    writeCapture(crashed / "raw.mov", 160, 100, 1);
    writeRecording("Recording whole");
    // A model looks for unfinished recordings when it is made. The one from `SetUp` came before
    // these folders, so a new one is needed to find them.
    make();
    watch();
    ASSERT_TRUE(runUntil([&] { return !model->recoveredRecordings().isEmpty(); }));
    // Only the folder without a description counts as left by a crash; "Recording whole" has its
    // "events.json" and isn't named.
    EXPECT_EQ(model->recoveredRecordings(), QStringList{QString::fromStdString(crashed.string())});
    EXPECT_TRUE(fs::exists(crashed / "events.json"));
    // The time the folder is named after, not when its movie was last written to.
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(std::chrono::system_clock::to_time_t(*RecentRecordings::madeAt(crashed))),
              QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9)));
    openAt(crashed);
    EXPECT_EQ(model->phase(), Phase::editing) << model->failureText().toStdString();
}

TEST_F(AppModelTest, TheRecentRecordingsAreListedNewestFirstAndGoToTheTrashOrTheFileBrowser) {
    // Made first, so that what is trashed below goes to the scratch folder and not to the trash of
    // the user running the tests.
    const PrivateHome home(dir.path("home"));
    const fs::path crashed = recordings / "Recording 2025-03-07 at 14.05.09";
    fs::create_directories(crashed);
    writeCapture(crashed / "raw.mov", 160, 100, 1);
    const fs::path older = writeRecording("Recording 2024-11-02 at 09.00.00", 2);
    const fs::path newer = writeRecording("Recording 2025-06-30 at 18.30.00", 1.5);
    fs::create_directories(recordings / "Recording 2025-07-01 at 08.00.00");  // begun, holds nothing
    make();
    watch();
    // Four folders exist, but the one that holds nothing isn't listed. The wait also covers the
    // recovery of the crashed one.
    ASSERT_TRUE(runUntil([&] { return model->recentRecordings()->count() == 3; }, 10000));
    struct Expected {
        fs::path folder;
        bool recovered;
        const char* label;  // made at the time the folder is named after
    };
    // The order follows the dates in the folder names. The folders were written in another order
    // (crashed, older, newer), so sorting by the time of writing wouldn't give this list.
    const std::vector<Expected> expected = {{newer, false, "Recording made 30 Jun 2025 18:30:00"},
                                            {crashed, true, "Recording made 7 Mar 2025 14:05:09"},
                                            {older, false, "Recording made 2 Nov 2024 09:00:00"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const QVariantMap e = recentRow(*model, int(i));
        EXPECT_EQ(e["folder"].toString().toStdString(), expected[i].folder.string());
        EXPECT_EQ(e["recovered"].toBool(), expected[i].recovered);
        EXPECT_EQ(e["label"].toString().toStdString(), expected[i].label);
        const QImage thumbnail(e["thumbnail"].toUrl().toLocalFile());
        EXPECT_EQ(thumbnail.width(), RecentRecordings::thumbnailWidth);
        EXPECT_EQ(thumbnail.height(), 100);  // 160 × 100 movies, at 160 wide
    }
    EXPECT_NEAR(recentRow(*model, 0)["duration"].toDouble(), 1.5, 0.05);
    EXPECT_NEAR(recentRow(*model, 2)["duration"].toDouble(), 2.0, 0.05);

    // Shown in the file browser: the movie, selected; with no file manager, the folder is named.
    const QString newest = QString::fromStdString(newer.string());
    // Drops the calls made so far, so that the next check holds the reveals alone.
    desktop.take();
    model->revealRecording(newest);
    // The desktop still notes the call but now reports failure, so the same entry appears twice
    // below. After the failure the model names the folder in `unshownFolder`.
    desktop.revealWorks = false;
    model->revealRecording(newest);
    model->revealRecording(QString::fromStdString(dir.path("elsewhere").string()));  // not listed: nothing
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"reveal: " + (newer / "raw.mov").string(),
                                                        "reveal: " + (newer / "raw.mov").string()}));
    EXPECT_EQ(model->unshownFolder(), newest);

    // The one open in the editor stays; another goes to the trash and off the list.
    openAt(older);
    // Two refusals: the recording open in the editor, and a path that isn't in the list. Only the
    // first could be checked by its folder, which must still be there.
    model->trashRecording(QString::fromStdString(older.string()));
    model->trashRecording(QString::fromStdString(dir.path("elsewhere").string()));
    EXPECT_TRUE(fs::exists(older));
    model->trashRecording(newest);
    EXPECT_FALSE(fs::exists(newer));
    // Trashing moves the folder whole, under its own name, so its description is found inside it.
    EXPECT_TRUE(fs::exists(home.trash() / "files" / newer.filename() / "events.json"));
    ASSERT_EQ(model->recentRecordings()->count(), 2);
    EXPECT_EQ(recentRow(*model, 0)["folder"].toString().toStdString(), crashed.string());
}

// An open, paused recording of 2 s with two clicks and a key. Setting up ends with no rebuild
// counted and no desktop call noted, so tests can compare with exact numbers.
class AppModelEditing : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        recording = writeRecording("Recording 1", 2);
        openAt(recording);
        ASSERT_EQ(model->phase(), Phase::editing) << model->failureText().toStdString();
        // Opening starts playback; paused, the playhead stays where a test puts it.
        model->player()->pause();
        QObject::connect(model->player(), &PreviewController::previewApplied, [this] { ++rebuilds; });
        // The opening itself applies a preview once. It is let through and then taken out of the
        // count; otherwise a test's first rebuild would already read 2.
        runFor(100);  // the opening's own previewApplied
        rebuilds = 0;
        desktop.take();
    }

    /// Starts an export to `to`; whether it started.
    bool exportTo(const fs::path& to) {
        // The queued path answers the save dialog that `exportRecording` opens. False means that
        // the model refused or the dialog gave no path.
        desktop.answers.push_back(to);
        model->exportRecording();
        return model->exporting();
    }

    fs::path recording;
    int rebuilds = 0;
};

TEST_F(AppModelEditing, EverySettingsChangeSetsVolumesAtOnceAndRebuildsOnce60msAfterTheLast) {
    PreviewSound* sound = model->player()->sound();
    ASSERT_NE(sound, nullptr);
    SignalCount changed(model.get(), &AppModel::settingsChanged);

    // A slider being dragged: one rebuild after the last step.
    for (double zoom = 1.5; zoom < 3; zoom += 0.25) {
        // Six steps, 1.5 to 2.75, with 20 ms between them. That is less than the 60 ms pause a
        // rebuild waits for, so each step puts the rebuild off again and none has run when the
        // loop ends.
        EXPECT_TRUE(model->setSetting("zoomLevel", zoom));
        runFor(20);
    }
    EXPECT_EQ(rebuilds, 0);
    ASSERT_TRUE(runUntil([&] { return rebuilds > 0; }));
    // Well past the pause, to show that the drag gave one rebuild and not one followed by others.
    runFor(200);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(model->settings().zoomLevel, 2.75);
    EXPECT_EQ(changed.count(), 6);

    // The sound switches apply before any rebuild, to the same sound (nothing synthesised again).
    rebuilds = 0;
    EXPECT_TRUE(model->setSetting("clickSounds", false));
    // Read straight after the call, with no events run between: the volume doesn't wait for the
    // rebuild.
    EXPECT_EQ(sound->clickVolume(), 0.f);
    EXPECT_EQ(sound->keyVolume(), 1.f);
    model->editSettings([](RenderSettings& s) { s.keyboardSounds = false; });
    EXPECT_EQ(sound->keyVolume(), 0.f);
    ASSERT_TRUE(runUntil([&] { return rebuilds == 1; }));
    // The rebuild kept the sound object, so changing a switch costs no new synthesis.
    EXPECT_EQ(model->player()->sound(), sound);

    // So do the recorded tracks' volumes and mutes, as levels of the mix.
    EXPECT_TRUE(model->setSetting("narrationVolume", 0.25));
    EXPECT_EQ(sound->levels().narration, 0.25f);
    EXPECT_TRUE(model->setSetting("narrationMuted", true));
    // Muting sets the level of the mix to 0 while the volume setting keeps its own value, 0.25
    // here.
    EXPECT_EQ(sound->levels().narration, 0.f);
    EXPECT_TRUE(model->setSetting("desktopVolume", 0.5));
    EXPECT_EQ(sound->levels().desktop, 0.5f);
    EXPECT_TRUE(model->setSetting("desktopMuted", true));
    EXPECT_EQ(sound->levels().desktop, 0.f);
    for (const char* flag : {"reduceNoise", "muteSpedUpSound"}) {
        EXPECT_TRUE(model->setSetting(flag, true)) << flag;
        EXPECT_EQ(model->settingsMap()[flag].toBool(), true) << flag;
    }
    // At least two, because one was counted above and the changes since then may be gathered into
    // one rebuild or spread over more.
    ASSERT_TRUE(runUntil([&] { return rebuilds >= 2; }));

    // A field the preview does not use, and the same value again, still rebuild.
    for (const char* name : {"outputWidth", "fps"}) {
        SCOPED_TRACE(name);
        rebuilds = 0;
        // Writes back the value just read, so the setting itself doesn't change and only the
        // rebuild is tested.
        EXPECT_TRUE(model->setSetting(name, model->settingsMap()[name]));
        ASSERT_TRUE(runUntil([&] { return rebuilds == 1; }));
        EXPECT_LE(model->previewSize().width(), 1280);
    }

    // Unknown names and wrong types change nothing.
    const RenderSettings before = model->settings();
    // Refused, not held to a span: an unknown name, values of the wrong type, and numbers that
    // can't be stored. 1e300 and infinity fit no integer, and NaN can't be compared with a limit.
    // Each must leave the settings exactly as they were.
    EXPECT_FALSE(model->setSetting("loudness", 1.0));
    EXPECT_FALSE(model->setSetting("motionBlur", 0.5));
    EXPECT_FALSE(model->setSetting("padding", QString("wide")));
    EXPECT_FALSE(model->setSetting("padding", std::nan("")));
    EXPECT_FALSE(model->setSetting("fps", 1e300));
    EXPECT_FALSE(model->setSetting("outputWidth", -std::numeric_limits<double>::infinity()));
    EXPECT_EQ(model->settings(), before);

    // Numbers outside a setting's span are held to it, whichever way they arrive.
    const struct {
        const char* name;
        double value;
        double stored;
    } spans[] = {{"zoomLevel", 40, 4}, {"zoomLevel", 0.5, 1.25}, {"idleTimeout", -1, 0.5},
                 {"cursorScale", 10, 3}, {"cursorSmoothing", -0.5, 0}, {"padding", 0.5, 0.15},
                 {"backgroundBlur", 2, 1},       {"narrationVolume", 1.5, 1},    {"desktopVolume", -1, 0}};
    // Each value goes in by name and then again through the map, raw both times, so both ways must
    // apply the limits. A zoom level of 40 is stored as 4, and 0.5 as 1.25.
    for (const auto& c : spans) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(model->setSetting(c.name, c.value));
        EXPECT_EQ(model->settingsMap()[c.name].toDouble(), c.stored);
        model->setSettingsMap({{c.name, c.value}});
        EXPECT_EQ(model->settingsMap()[c.name].toDouble(), c.stored);
    }

    // The map read back sets the same settings, background included.
    model->setSetting("backgroundGradient", 3);
    // The background is the setting least like a plain number, so a gradient is chosen first to
    // make sure that it survives the way into the map and back.
    const RenderSettings gradient = model->settings();
    model->setSettingsMap(model->settingsMap());
    EXPECT_EQ(model->settings(), gradient);
}

TEST_F(AppModelEditing, AnExportWritesItsFileAndIsTheOnlyOneRunning) {
    // A small picture at 30 frames a second keeps the render short, and 320 is the width looked
    // for in the first file.
    model->editSettings([](RenderSettings& s) {
        s.outputWidth = 320;
        s.fps = 30;
    });
    const fs::path out = dir.path("out/first.mp4");
    fs::create_directories(out.parent_path());
    ASSERT_TRUE(exportTo(out));
    ASSERT_EQ(desktop.saved.size(), 1u);
    EXPECT_EQ(desktop.saved[0].startFolder, recording);
    // The name must begin with the program's name and end in ".mp4"; what lies between isn't
    // checked.
    EXPECT_EQ(desktop.saved[0].proposedName.rfind("Reelwright ", 0), 0u);
    EXPECT_EQ(desktop.saved[0].proposedName.substr(desktop.saved[0].proposedName.size() - 4), ".mp4");
    EXPECT_EQ(model->exportProgressValue(), 0);
    EXPECT_TRUE(model->isBusy());
    EXPECT_EQ(model->phase(), Phase::editing);

    // While it runs: no second export, no recording, no recorder.
    desktop.take();
    // All three calls are ignored without opening a dialog, asking for permission or touching a
    // window, which the empty list of calls shows.
    model->exportRecording();
    model->startRecording();
    model->showRecorder();
    EXPECT_TRUE(desktop.take().empty());
    EXPECT_EQ(model->phase(), Phase::editing);

    // Changing the settings meanwhile does not reach the running export.
    model->setSetting("outputWidth", 640);
    ASSERT_TRUE(runUntil([&] { return !model->exporting(); }, 30000));
    EXPECT_EQ(model->phase(), Phase::editing) << model->failureText().toStdString();
    EXPECT_EQ(model->exportedURL(), QUrl::fromLocalFile(QString::fromStdString(out.string())));
    // Still 320, although 640 was set during the export: the export works with the settings it
    // started with. The second export, started later, has 640.
    EXPECT_EQ(streamOf(probe(out), "video")["width"].get<int>(), 320);
    model->revealExportedFile();
    EXPECT_EQ(desktop.take(), std::vector<std::string>{"reveal: " + out.string()});

    // A cancelled dialog leaves it; the next export clears it as it starts.
    model->exportRecording();
    EXPECT_FALSE(model->exporting());
    EXPECT_FALSE(model->exportedURL().isEmpty());
    ASSERT_TRUE(exportTo(dir.path("out/second.mp4")));
    EXPECT_TRUE(model->exportedURL().isEmpty());
    ASSERT_TRUE(runUntil([&] { return !model->exporting(); }, 30000));
    EXPECT_EQ(streamOf(probe(dir.path("out/second.mp4")), "video")["width"].get<int>(), 640);
}

TEST_F(AppModelEditing, CancellingClearsTheProgressAtOnceAndLateValuesStayAway) {
    const fs::path out = dir.path("cancelled.mp4");
    ASSERT_TRUE(exportTo(out));
    SignalCount progress(model.get(), &AppModel::exportProgressChanged);
    // Waits for a first real value, so that the render is under way when it is cancelled and
    // further values may be queued.
    ASSERT_TRUE(runUntil([&] { return model->exportProgressValue() > 0; }, 30000));
    model->cancelExport();
    EXPECT_FALSE(model->exporting());
    EXPECT_FALSE(model->isBusy());
    // Read after the cancel, because clearing the progress may itself send a change. From here on
    // none may follow.
    const int seen = progress.count();
    runFor(1500);  // values already on their way, and the render's end
    EXPECT_EQ(progress.count(), seen);
    EXPECT_FALSE(model->exporting());
    EXPECT_TRUE(model->exportedURL().isEmpty());
    EXPECT_EQ(model->phase(), Phase::editing);
    // A cancelled export leaves no file, not even a partial one, at the chosen path.
    EXPECT_FALSE(fs::exists(out));
    model->cancelExport();  // nothing runs: nothing happens
    EXPECT_EQ(model->phase(), Phase::editing);
}

TEST_F(AppModelTest, TheChosenFormatNamesTheFileAndTheChoicesAreKeptForTheNextExport) {
    options.exportChoicesFile = dir.path("config/reelwright/export.json");
    // `SetUp` made a model without a choices file. It is destroyed before a new one is made with
    // the file's path in its options.
    model.reset();
    make();
    watch();
    openAt(writeRecording("Recording 1", 1));
    ASSERT_EQ(model->phase(), Phase::editing) << model->failureText().toStdString();
    // A reference into the model, so it ends with it; the choices are copied below before the
    // model is reset.
    ExportChoicesModel& choices = *model->exportChoices();
    choices.setFormatIndex(4);   // GIF
    choices.setSizeIndex(5);     // 480p
    choices.setShapeIndex(2);    // 9:16
    choices.setFps(10);
    EXPECT_TRUE(choices.estimateText().startsWith("Estimated file size about ")) << choices.estimateText().toStdString();
    SignalCount asked(model.get(), &AppModel::exportChoicesAsked);
    model->askExportChoices();
    EXPECT_EQ(asked.count(), 1);

    // Another format's extension is replaced; any other name gets the format's after it.
    for (auto [typed, written] : {std::pair{"clip.mp4", "clip.gif"}, {"clip.v2", "clip.v2.gif"}}) {
        // ".mp4" belongs to another export format and is replaced. ".v2" belongs to none, so it
        // stays as part of the name and ".gif" is added.
        SCOPED_TRACE(typed);
        // The dialog's record is emptied on each pass, so that exactly one new request can be
        // checked.
        desktop.saved.clear();
        desktop.answers.push_back(dir.path(typed));
        model->exportRecording();
        ASSERT_TRUE(model->exporting());
        ASSERT_EQ(desktop.saved.size(), 1u);
        EXPECT_EQ(desktop.saved[0].filter, "GIF animation (*.gif)");
        EXPECT_EQ(desktop.saved[0].suffix, "gif");
        EXPECT_EQ(fs::path(desktop.saved[0].proposedName).extension(), ".gif");
        ASSERT_TRUE(runUntil([&] { return !model->exporting(); }, 60000));
        ASSERT_EQ(model->phase(), Phase::editing) << model->failureText().toStdString();
        const fs::path out = dir.path(written);
        EXPECT_EQ(model->exportedURL(), QUrl::fromLocalFile(QString::fromStdString(out.string())));
        const nlohmann::json video = streamOf(probe(out), "video");
        EXPECT_EQ(video["codec_name"], "gif");
        EXPECT_LT(video["width"].get<int>(), video["height"].get<int>());  // portrait
        // The name as typed was only an input: nothing may be written there.
        EXPECT_FALSE(fs::exists(dir.path(typed)));
    }
    desktop.take();
    model->copyExportedFile();
    EXPECT_EQ(desktop.take(), std::vector<std::string>{"copy file: " + dir.path("clip.v2.gif").string()});

    // A new model offers the last export's choices.
    const ExportChoices used = choices.choices();
    // The old model is gone before the new one reads the file, so the choices can only come from
    // what the exports wrote there.
    model.reset();
    make();
    EXPECT_EQ(model->exportChoices()->choices(), used);
    EXPECT_EQ(model->exportChoices()->fps(), 10);
}

TEST_F(AppModelEditing, AFailedExportShowsTheRenderersText) {
    // The movie is replaced by one without pictures after the recording was opened.
    fs::remove(recording / "raw.mov");
    // Sound only. The swap comes after the opening, so the opening can't notice it and the failure
    // arises in the export.
    run("ffmpeg -v error -f lavfi -i sine=duration=0.3 -c:a aac -f mov " + quoted(recording / "raw.mov"));
    ASSERT_TRUE(exportTo(dir.path("out.mp4")));
    ASSERT_TRUE(runUntil([&] { return !model->exporting(); }, 30000));
    EXPECT_EQ(model->phase(), Phase::failed);
    EXPECT_EQ(model->failureText(), "The recording has no video track.");
    EXPECT_TRUE(model->exportedURL().isEmpty());
    model->dismissFailure();
    // The recording is still open, so dismissing the failure returns to editing.
    EXPECT_EQ(model->phase(), Phase::editing);
}

TEST_F(AppModelEditing, ABackgroundPictureIsCheckedWithTheComposersLoader) {
    const fs::path broken = dir.path("broken.png");
    // Begins like a PNG file but has no picture in it, so a check of the name or of the first
    // bytes alone wouldn't refuse it.
    std::ofstream(broken) << "\x89PNG but not really";
    const fs::path good = dir.path("good.png");
    QImage picture(32, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString(good.string())));

    // One answer for each of the three calls below, used in this order; the empty one is a
    // cancelled dialog.
    desktop.answers = {std::nullopt, broken, good};
    model->chooseBackgroundImage();  // cancelled
    EXPECT_EQ(model->phase(), Phase::editing);
    EXPECT_EQ(desktop.opened.back().message, "Choose a background image");
    EXPECT_EQ(desktop.opened.back().startFolder, dir.path("Pictures"));

    model->chooseBackgroundImage();
    EXPECT_EQ(model->phase(), Phase::failed);
    EXPECT_EQ(model->failureText(), "Couldn't open broken.png as an image.");
    // A refused picture must leave the earlier background in place.
    EXPECT_TRUE(model->settings().background.isGradient());
    model->dismissFailure();

    model->chooseBackgroundImage();
    EXPECT_EQ(model->settings().background, BackgroundStyle::image(good));
    EXPECT_EQ(model->phase(), Phase::editing);
    // One rebuild in all: neither the cancelled dialog nor the refused picture caused one.
    ASSERT_TRUE(runUntil([&] { return rebuilds == 1; }));
}

/// The editor's edits on a 2 s recording whose pointer rests and never clicks, so that the
/// camera stays out and every preview frame shows the index of its capture picture (one
/// picture every 0.25 s).
class AppModelEdits : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        recording = recordings / "Still";
        fs::create_directories(recording);
        writeCapture(recording / "raw.mov", 160, 100, 2);
        RecordingSession s;
        s.videoURL = recording / "raw.mov";
        s.width = 160;
        s.height = 100;
        // One position, one pixel in from the bottom left corner, and no clicks, so nothing makes
        // the camera zoom in and hide some of the index bands.
        s.cursor = {{0, 1, 99}};
        s.keys = std::vector<KeyEvent>{};
        s.save(recording / "events.json");
        reopen();
    }

    /// Opens the recording in a new model, as a later start of the program would.
    void reopen() {
        // The old model goes first, so whatever it still writes on closing is on disk before the
        // new one reads the folder.
        model.reset();
        make();
        watch();
        openAt(recording);
        ASSERT_EQ(model->phase(), Phase::editing) << model->failureText().toStdString();
        model->player()->pause();
        QObject::connect(model->player(), &PreviewController::previewApplied, [this] { ++rebuilds; });
        ASSERT_TRUE(runUntil([&] { return rebuilds > 0; }));
    }

    /// Moves the playhead to output second `t` and waits for its frame.
    void seek(double t) {
        // `t` counts in the output, after cuts and speeds. Following an edit, call `settle` first,
        // or the player may still work with the old timing.
        model->player()->seek(t);
        ASSERT_TRUE(model->player()->engine()->waitUntilSettled(10));
    }

    /// Waits until the preview shows the project as it is now.
    void settle() {
        // Waits for a rebuild that comes after this call. Call it soon after an edit: if the
        // rebuild has already run, or none is due, the wait fails.
        const int before = rebuilds;
        ASSERT_TRUE(runUntil([&] { return rebuilds > before; }));
        ASSERT_TRUE(model->player()->engine()->waitUntilSettled(10));
    }

    /// The capture picture the preview's frame shows (its index bands, inside the card).
    int pictureShown() {
        const auto frame = model->player()->currentFrame();
        // The card's place is measured from the bottom edge while the frame's rows start at the
        // top, so the top is the height less both. The row read is the middle of the card.
        const IntRect inner = model->player()->engine()->composer()->inner();
        const double top = double(frame->height - inner.y - inner.height);
        const int y = int(top + double(inner.height) * 0.5);
        int index = 0;
        for (int b = 0; b < indexBits; ++b) {
            // Samples the centre of each band, away from the blurred borders between them. A pixel
            // has four bytes and the second is compared with 128; a bright band sets its bit.
            // Bands 0 and 2 bright and the others dark give 1 + 4 = 5.
            const int x = int(double(inner.x) + double(inner.width) * (b + 0.5) / indexBits);
            if (frame->pixels.get()[std::ptrdiff_t(y) * frame->stride + x * 4 + 1] > 128) index |= 1 << b;
        }
        return index;
    }

    /// Splits at 0.5 s and 1 s and deletes the piece between: 1.5 s are kept.
    void cutTheMiddle() {
        // Nothing is removed until the delete, so output and recording seconds are still the same
        // for these three seeks. 0.75 s lies inside the piece from 0.5 to 1 s. What stays is [0,
        // 0.5] and [1, 2].
        seek(0.5);
        model->splitAtPlayhead();
        seek(1.0);
        model->splitAtPlayhead();
        seek(0.75);
        model->deletePieceAtPlayhead();
        settle();
    }

    fs::path recording;
    int rebuilds = 0;
};

TEST_F(AppModelEdits, EditsAreUndoneInOrderAndRedoneToEqualProjects) {
    // A freshly opened project has no history, and the undo text then names no edit.
    EXPECT_FALSE(model->canUndo());
    EXPECT_EQ(model->undoText(), "Undo");
    SignalCount history(model.get(), &AppModel::historyChanged);
    // `projects[i]` is the project after i edits and `names[i - 1]` the edit that led to it. The
    // loops below walk the same two lists back and forth.
    std::vector<Project> projects{model->project()};
    std::vector<QString> names;
    const auto step = [&](const std::function<void()>& edit, const char* name) {
        edit();
        projects.push_back(model->project());
        names.push_back(name);
        EXPECT_EQ(model->undoText(), QString("Undo ") + name);
        EXPECT_EQ(model->notice(), "");
    };
    step([&] { seek(0.5); model->splitAtPlayhead(); }, "Split");
    step([&] { model->setPieceSpeed(2); }, "Change Speed");
    step([&] { model->addZoomAtPlayhead(); }, "Add Zoom");
    // 0.2 s lies in the first piece, the one before the split at 0.5 s.
    step([&] { seek(0.2); model->deletePieceAtPlayhead(); }, "Delete Piece");
    EXPECT_EQ(history.count(), 4);
    EXPECT_TRUE(model->project().speeds.size() == 1 && model->project().cuts.size() == 1);

    // Refused: a speed that isn't offered, a split too close to a piece's edge. No step.
    model->setPieceSpeed(3);
    EXPECT_FALSE(model->notice().isEmpty());
    settle();
    // 0.02 s after the first edge of what is kept. The preview is settled before, so that the seek
    // counts in the edited output.
    seek(0.02);
    model->splitAtPlayhead();
    EXPECT_EQ(model->notice(), "That is too close to the edge of a piece to split.");
    EXPECT_EQ(model->project(), projects.back());
    EXPECT_EQ(history.count(), 4);

    // After each undo the edit just taken back becomes the one to redo, so the two texts swap the
    // same name.
    for (std::size_t i = projects.size() - 1; i > 0; --i) {
        EXPECT_EQ(model->undoText(), "Undo " + names[i - 1]);
        model->undo();
        EXPECT_EQ(model->project(), projects[i - 1]);
        EXPECT_EQ(model->redoText(), "Redo " + names[i - 1]);
    }
    EXPECT_FALSE(model->canUndo());
    for (std::size_t i = 1; i < projects.size(); ++i) {
        model->redo();
        EXPECT_EQ(model->project(), projects[i]);
    }
    EXPECT_FALSE(model->canRedo());
    model->resetZooms();
    // No list at all, which is different from an empty list of zooms. The project had one, since
    // the redo loop has just brought the added zoom back.
    EXPECT_FALSE(model->project().zooms.has_value());
    EXPECT_EQ(model->undoText(), "Undo Reset Zooms");
}

TEST_F(AppModelEdits, ASliderDragIsOneStepAndTheLookIsPartOfTheProject) {
    const double before = model->settings().zoomLevel;
    // All changes between begin and commit become one history step, from the value before the drag
    // to the last one.
    model->beginGesture();
    for (double level : {2.25, 2.5, 3.0}) model->setSetting("zoomLevel", level);
    model->commitGesture();
    EXPECT_EQ(model->project().settings.zoomLevel, 3.0);
    model->setSetting("padding", 0.1);  // a step of its own
    // Takes back the padding alone. The next undo jumps from 3.0 to the level before the drag, not
    // to 2.5, the value before the last.
    model->undo();
    EXPECT_EQ(model->settings().zoomLevel, 3.0);
    EXPECT_TRUE(model->canUndo());
    model->undo();
    EXPECT_EQ(model->settings().zoomLevel, before);
    EXPECT_FALSE(model->canUndo());
    model->redo();
    EXPECT_EQ(model->settingsMap()["zoomLevel"].toDouble(), 3.0);

    // The narration's slider too; its mute is a step of its own.
    model->beginGesture();
    for (double volume : {0.8, 0.5, 0.3}) model->setSetting("narrationVolume", volume);
    model->commitGesture();
    model->setSetting("narrationMuted", true);
    EXPECT_EQ(model->project().settings.narrationVolume, 0.3);
    // Undoes the mute, which came after the gesture; the dragged volume is still 0.3 and takes
    // another undo.
    model->undo();
    EXPECT_FALSE(model->settings().narrationMuted);
    EXPECT_EQ(model->settings().narrationVolume, 0.3);
    model->undo();
    EXPECT_EQ(model->settings().narrationVolume, 1.0);
}

// A recording with a narration offers its controls and shows its waveform along the output:
// loud where the narration speaks, following a trim.
TEST_F(AppModelEdits, ANarrationShowsItsControlsAndItsWaveformAlongTheOutput) {
    EXPECT_FALSE(model->hasNarration());
    EXPECT_TRUE(model->timeline()->waveform().isEmpty());
    RecordingSession s = RecordingSession::load(recording / "events.json");
    // One burst from 1.2 to 1.5 s in a track of 2.6 s, longer than the 2 s recording. The track is
    // added to the saved description, so the recording must be opened again to have it.
    s.soundTracks = {testing::writeTrack(recording, {.bursts = {1.2}, .length = 2.6, .burstLength = 0.3})};
    s.save(recording / "events.json");
    reopen();
    EXPECT_TRUE(model->hasNarration());
    EXPECT_FALSE(model->hasDesktopSound());
    // The preview plays it, once it is laid in the background.
    ASSERT_TRUE(runUntil([&] {
        const PreviewSound* sound = model->player()->sound();
        return sound && sound->beds() && sound->beds()->size() == 1;
    }));
    TimelineModel* timeline = model->timeline();
    ASSERT_TRUE(runUntil([&] { return !timeline->waveform().isEmpty(); }));

    // The loud stretch of the waveform, in output seconds.
    const auto loud = [&] {
        const QVariantList w = timeline->waveform();
        // The waveform spreads evenly over the output, so a bucket stands for duration / count
        // seconds. The stretch runs from the start of the first bucket above 0.25 to the end of
        // the last one.
        const double bucket = timeline->duration() / double(w.size());
        double first = -1, last = -1;
        for (qsizetype i = 0; i < w.size(); ++i)
            if (w[i].toDouble() > 0.25) {
                if (first < 0) first = double(i) * bucket;
                last = double(i + 1) * bucket;
            }
        return std::pair{first, last};
    };
    EXPECT_EQ(timeline->waveform().size(), TimelineModel::waveformBuckets);
    EXPECT_NEAR(loud().first, 1.2, 0.01);
    EXPECT_NEAR(loud().second, 1.5, 0.01);
    timeline->trimStart(0.5);
    // Trimming 0.5 s off the start moves the burst earlier by as much: 1.2 becomes 0.7 and 1.5
    // becomes 1.0.
    EXPECT_NEAR(loud().first, 0.7, 0.01);
    EXPECT_NEAR(loud().second, 1.0, 0.01);
}

TEST_F(AppModelEdits, ACutShowsTheMappedPicturesShortensThePreviewAndExportsTheKeptLength) {
    seek(0.75);
    // Pictures change every 0.25 s, so 0.75 s shows index 3 as long as nothing is cut.
    EXPECT_EQ(pictureShown(), 3);
    EXPECT_NEAR(model->duration(), 2.0, 0.02);
    // Kept to show that the cut changes the timing of the running engine and doesn't replace it.
    const PlaybackEngine* player = model->player()->engine();
    cutTheMiddle();
    EXPECT_NEAR(model->duration(), 1.5, 0.02);
    EXPECT_NEAR(model->player()->duration(), 1.5, 0.02);
    EXPECT_EQ(model->player()->engine(), player) << "the player takes the new timing in place";
    // The playhead was in what is now cut: it waits where the output resumes.
    EXPECT_DOUBLE_EQ(model->player()->currentTime(), 0.5);
    // Output 0.75 s is recording 1.25 s, picture 5; before the cut nothing moved.
    seek(0.75);
    EXPECT_EQ(pictureShown(), 5);
    seek(0.25);
    EXPECT_EQ(pictureShown(), 1);

    model->editSettings([](RenderSettings& s) {
        s.outputWidth = 320;
        s.fps = 30;
    });
    const fs::path out = dir.path("cut.mp4");
    desktop.answers.push_back(out);
    model->exportRecording();
    ASSERT_TRUE(model->exporting());
    ASSERT_TRUE(runUntil([&] { return !model->exporting(); }, 30000));
    ASSERT_EQ(model->phase(), Phase::editing) << model->failureText().toStdString();
    // The movie's length can only be a whole number of frames, so one frame at 30 a second is
    // allowed, and a little more for rounding.
    EXPECT_NEAR(number(probe(out)["format"], "duration"), 1.5, 1.0 / 30 + 0.01);
}

TEST_F(AppModelEdits, EditsAreSavedSoonAfterAndOpenAgainWithTheRecording) {
    const fs::path file = recording / "project.json";
    model->saveEdits();
    EXPECT_FALSE(fs::exists(file)) << "nothing changed: nothing written";
    cutTheMiddle();
    // No save is asked for after the cut: the model must write the edits by itself within 3 s.
    ASSERT_TRUE(runUntil([&] { return fs::exists(file); }, 3000));
    const Project saved = model->project();
    EXPECT_EQ(ProjectFile::read(recording), saved);

    reopen();
    EXPECT_EQ(model->project(), saved);
    EXPECT_NEAR(model->duration(), 1.5, 0.02);
    // The project is kept on disk, its history isn't: opened again, the edits stand but can't be
    // undone.
    EXPECT_FALSE(model->canUndo());
}

TEST_F(AppModelEdits, DamagedEditsOpenAsNeverEditedAndNewerOnesAreRefusedUntouched) {
    const fs::path file = recording / "project.json";
    // JSON that breaks off inside a list. The open model has no edits, so closing it in `reopen`
    // doesn't write over this text.
    std::ofstream(file) << "{\"schemaVersion\": 1, \"cuts\": [";
    reopen();
    // 26 is the length of the fixed words; the reason after them isn't checked.
    EXPECT_EQ(model->notice().left(26), "Couldn't read your edits: ");
    EXPECT_TRUE(model->project().cuts.empty());
    EXPECT_NEAR(model->duration(), 2.0, 0.02);
    // The unreadable file was moved aside under a numbered name, so a new "project.json" can be
    // written without losing it.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(recording / "project.damaged-1.json"));
    // The next edit clears the notice.
    seek(1.0);
    model->splitAtPlayhead();
    EXPECT_EQ(model->notice(), "");
    model->saveEdits();
    EXPECT_TRUE(fs::exists(file));

    const std::string newer = "{\"schemaVersion\": 99}";
    std::ofstream(file, std::ios::trunc) << newer;
    // `reopen` would demand the editing phase, but this opening has to fail, so its steps are
    // written out. The edits were saved above, which leaves the closing model nothing to write
    // over the newer file.
    model.reset();
    make();
    watch();
    openAt(recording);
    EXPECT_EQ(model->phase(), Phase::failed);
    EXPECT_NE(model->failureText().indexOf("Couldn't read your edits: "), -1) << model->failureText().toStdString();
    model.reset();  // closing writes nothing over them
    std::ifstream in(file);
    // The file must be unchanged to the byte, because an older program can't write back what it
    // doesn't understand.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), newer);
}

TEST_F(AppModelEdits, NothingKeptRefusesTheExportWithItsReason) {
    seek(0.5);
    // The recording is still one single piece, so deleting it leaves nothing.
    model->deletePieceAtPlayhead();
    EXPECT_EQ(model->exportRefusal(), QString::fromUtf8(TimeMap::nothingLeftMessage.data()));
    desktop.take();
    model->exportRecording();
    // The refusal comes before the save dialog, so the user isn't asked for a name in vain.
    EXPECT_TRUE(desktop.saved.empty());
    EXPECT_FALSE(model->exporting());
    EXPECT_EQ(model->notice(), model->exportRefusal());
    model->undo();
    EXPECT_EQ(model->exportRefusal(), "");
}

TEST_F(AppModelEdits, TheLastLookIsTheNextRecordingsFirstLook) {
    options.lookFile = dir.path("config/reelwright/look.json");
    reopen();
    EXPECT_EQ(model->settings(), AppModel::editorDefaults());
    model->setSetting("padding", 0.1);
    model->saveEdits();
    // Saving the edits also writes the look, since the look is what the next recording starts
    // from.
    EXPECT_EQ(LookFile::read(options.lookFile).padding, 0.1);
    model.reset();
    make();
    // No recording is open in this model: the look applies from the start.
    EXPECT_EQ(model->settings().padding, 0.1);
    // A look file that can't be read gives the defaults.
    std::ofstream(options.lookFile, std::ios::trunc) << "not a look";
    // This model changed nothing, so closing it must not write its look; otherwise the broken file
    // would be replaced before the next model reads it.
    model.reset();
    make();
    EXPECT_EQ(model->settings(), AppModel::editorDefaults());
}

TEST_F(AppModelEdits, FollowingTypingStartsOnInTheEditorUnlessTheEditsOrTheLastLookSayOtherwise) {
    options.lookFile = dir.path("config/reelwright/look.json");
    const fs::path file = recording / "project.json";
    Project off;
    off.settings.followTyping = false;
    // Edits written before the setting existed name no "followTyping".
    std::string older = ProjectFile::encode(off);
    const std::string member = "\"followTyping\": false,";
    ASSERT_NE(older.find(member), std::string::npos) << older;
    older.erase(older.find(member), member.size());
    struct Case {
        const char* what;
        std::optional<std::string> edits;     ///< project.json, if any
        std::optional<RenderSettings> look;   ///< look.json, if any
        bool followed;
    };
    RenderSettings lookOff = AppModel::editorDefaults();
    lookOff.followTyping = false;
    // Edits decide first, then the last look, then the default, which is on. Edits that don't name
    // the setting count as on, even though the project was encoded from one with it off.
    const Case cases[] = {
        {"a new recording, no look kept", std::nullopt, std::nullopt, true},
        {"edits that say off", ProjectFile::encode(off), std::nullopt, false},
        {"edits older than the setting", older, std::nullopt, true},
        {"a new recording after a look that turned it off", std::nullopt, lookOff, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The model is closed before the files are removed, so that it can't write them again
        // after the removal.
        model.reset();
        fs::remove(file);
        fs::remove(options.lookFile);
        if (c.edits) std::ofstream(file) << *c.edits;
        if (c.look) LookFile::write(options.lookFile, *c.look);
        reopen();
        EXPECT_EQ(model->settings().followTyping, c.followed);
        EXPECT_EQ(model->settingsMap()["followTyping"].toBool(), c.followed);
    }
    // The switch is an undoable look change like the others.
    ASSERT_TRUE(model->setSetting("followTyping", true));
    // The last case left the setting off through its look, so turning it on is a real change and
    // one undo brings it back to off.
    EXPECT_TRUE(model->settings().followTyping);
    model->undo();
    EXPECT_FALSE(model->settings().followTyping);
}

// ---- the timeline ----------------------------------------------------------------------

namespace {
QVariantMap entry(const QVariantList& list, int i) { return list.at(i).toMap(); }
}  // namespace

TEST_F(AppModelEdits, TheTimelineListsPiecesAndZoomsInOutputTime) {
    TimelineModel* timeline = model->timeline();
    ASSERT_EQ(timeline->pieces().size(), 1);
    EXPECT_EQ(entry(timeline->pieces(), 0)["name"].toString(), "Piece 0:00–0:02");
    cutTheMiddle();  // keeps [0, 0.5] and [1, 2]
    timeline->selectPiece(1);
    // The second piece lasts 1 s in the recording and half of that at double speed, so it covers
    // output 0.5 to 1.0 s and the whole output lasts 1 s. Its `recordingStart` stays 1.0, in
    // recording time.
    timeline->setSelectedSpeed(2);
    const QVariantList pieces = timeline->pieces();
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_DOUBLE_EQ(entry(pieces, 1)["start"].toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(entry(pieces, 1)["end"].toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(entry(pieces, 1)["recordingStart"].toDouble(), 1.0);
    // Names give output times in whole seconds, rounded down: 0.5 is shown as 0:00 and 1.0 as
    // 0:01.
    EXPECT_EQ(entry(pieces, 1)["name"].toString(), "Piece 0:00–0:01 at 2×");
    EXPECT_TRUE(entry(pieces, 1)["selected"].toBool());
    EXPECT_DOUBLE_EQ(timeline->duration(), 1.0);

    // Output 0.6 s is recording 1.2 s; the zoom runs to the recording's end, output 1 s.
    settle();
    // Output 0.6 s is 0.1 s into the second piece, which at double speed is 0.2 s of recording
    // after 1.0.
    seek(0.6);
    model->addZoomAtPlayhead();
    ASSERT_EQ(timeline->zooms().size(), 1);
    const QVariantMap zoom = entry(timeline->zooms(), 0);
    EXPECT_NEAR(zoom["start"].toDouble(), 0.6, 1e-9);
    EXPECT_NEAR(zoom["end"].toDouble(), 1.0, 1e-9);
    EXPECT_EQ(zoom["name"].toString(), "Zoom 2.0× from 0.6 s to 1.0 s");
    EXPECT_TRUE(zoom["followsPointer"].toBool());
}

TEST_F(AppModelEdits, ADraggedZoomEdgeSnapsWithinEightPixelsAndTheDragIsOneStep) {
    // Eight pixels are 0.08 s at 100 px a second: 1.04 is near enough to 1.0 and 1.09 isn't. At 10
    // px a second they are 0.8 s, so 1.3 reaches both candidates and takes 1.5, which is 0.2 away
    // against 0.3. A scale of 0 turns snapping off.
    struct Case { double at, pixelsPerSecond, expected; };
    // Candidates 1.0 and 1.5: the nearest within 8 px wins, none beyond.
    for (const Case& c : {Case{1.04, 100, 1.0}, Case{1.09, 100, 1.09}, Case{1.3, 10, 1.5}, Case{1.2, 0, 1.2}})
        EXPECT_DOUBLE_EQ(TimelineModel::snapped(c.at, {1.0, 1.5}, c.pixelsPerSecond > 0 ? 8 / c.pixelsPerSecond : 0), c.expected)
            << c.at << " at " << c.pixelsPerSecond;

    TimelineModel* timeline = model->timeline();
    seek(0);
    model->addZoomAtPlayhead();  // [0, 2]
    const Project added = model->project();
    seek(1.0);
    timeline->beginGesture();
    // `true` means the end edge. Only the last step counts for the result: 1.04 is 4 px from the
    // playhead at 1.0 and lands on it.
    for (double at : {1.8, 1.5, 1.04}) timeline->setZoomEdge(0, true, at, 100);
    timeline->commitGesture();
    EXPECT_DOUBLE_EQ(entry(timeline->zooms(), 0)["end"].toDouble(), 1.0);  // onto the playhead
    timeline->beginGesture();
    // Moving keeps the length of 1 s, so a start of 0.3 gives an end of 1.3. No scale is passed,
    // and nothing snaps.
    for (double at : {0.1, 0.3}) timeline->moveZoom(0, at);
    timeline->commitGesture();
    EXPECT_DOUBLE_EQ(entry(timeline->zooms(), 0)["start"].toDouble(), 0.3);
    EXPECT_DOUBLE_EQ(entry(timeline->zooms(), 0)["end"].toDouble(), 1.3);
    // One undo for the whole move, the next for the whole resize, which leads back to the project
    // as it was after adding the zoom.
    model->undo();
    EXPECT_DOUBLE_EQ(entry(timeline->zooms(), 0)["start"].toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(entry(timeline->zooms(), 0)["end"].toDouble(), 1.0);
    model->undo();
    EXPECT_EQ(model->project(), added);
}

TEST_F(AppModelEdits, KeysMoveTheSelectedEdgesByAFrame) {
    TimelineModel* timeline = model->timeline();
    const double frame = 1.0 / double(model->settings().fps);
    EXPECT_DOUBLE_EQ(timeline->frame(), frame);
    seek(0);
    model->addZoomAtPlayhead();
    timeline->selectZoom(0);
    // The flag chooses the edge, `true` for the end, and the number is in frames, negative for
    // earlier. The zoom first covers the whole 2 s, so both nudges go inwards, the only way that
    // is free.
    timeline->nudgeSelectedEdge(true, -1);
    timeline->nudgeSelectedEdge(false, +1);
    ASSERT_TRUE(model->project().zooms);
    EXPECT_NEAR(model->project().zooms->at(0).start, frame, 1e-9);
    EXPECT_NEAR(model->project().zooms->at(0).end, 2 - frame, 1e-9);
    EXPECT_EQ(model->undoText(), "Undo Resize Zoom") << model->undoText().toStdString();

    // A piece's outer edges are the trim.
    timeline->selectPiece(0);
    timeline->nudgeSelectedEdge(false, +2);
    timeline->nudgeSelectedEdge(true, -1);
    EXPECT_NEAR(model->project().trim.start, 2 * frame, 1e-9);
    EXPECT_NEAR(model->project().trim.end, 2 - frame, 1e-9);
    // The trim is stored in recording time, while the piece is listed in output time, which starts
    // at the trim. So its end is 2 s less one frame at the end and two at the start.
    EXPECT_NEAR(entry(timeline->pieces(), 0)["end"].toDouble(), 2 - 3 * frame, 1e-9);
}

TEST_F(AppModelEdits, KeysMoveTheSplitBetweenTwoPieces) {
    TimelineModel* timeline = model->timeline();
    const double frame = timeline->frame();
    seek(1);
    model->splitAtPlayhead();
    ASSERT_EQ(timeline->pieces().size(), 2);
    timeline->selectPiece(0);
    // The end of the first piece and the start of the second are the same split. Three frames
    // later and one earlier add up to two frames after 1 s, and no second split appears.
    timeline->nudgeSelectedEdge(true, +3);
    timeline->selectPiece(1);
    timeline->nudgeSelectedEdge(false, -1);
    ASSERT_EQ(model->project().splits.size(), 1u);
    EXPECT_NEAR(model->project().splits[0], 1 + 2 * frame, 1e-9);
    EXPECT_NEAR(entry(timeline->pieces(), 1)["start"].toDouble(), 1 + 2 * frame, 1e-9);
    // The text names the last edit, which was made from the second piece's side.
    EXPECT_EQ(model->undoText(), "Undo Move Piece Start") << model->undoText().toStdString();
}

TEST_F(AppModelEdits, AMovedZoomSnapsByEitherEdge) {
    TimelineModel* timeline = model->timeline();
    seek(0);
    model->addZoomAtPlayhead();
    // A scale of 0 means no snapping, so the edge is exactly at 1.0.
    timeline->setZoomEdge(0, true, 1.0, 0);  // [0, 1]
    seek(1.5);
    // At 100 px a second an edge within 0.08 s of the playhead or a piece's edge lands on it.
    const struct { double start, expectedStart; } cases[] = {
        {0.45, 0.5},  // the end onto the playhead
        {0.2, 0.2},   // nothing near
        {0.05, 0.0},  // the start onto the piece's start
    };
    for (const auto& c : cases) {
        // Each start is given outright, not as a distance from the last place, so one case doesn't
        // build on another. The length stays 1 s even when the end is the edge that snaps: 0.45
        // would end at 1.45, the playhead pulls that to 1.5, and the start becomes 0.5.
        timeline->moveZoom(0, c.start, 100);
        EXPECT_NEAR(entry(timeline->zooms(), 0)["start"].toDouble(), c.expectedStart, 1e-9) << c.start;
        EXPECT_NEAR(entry(timeline->zooms(), 0)["end"].toDouble(), c.expectedStart + 1, 1e-9) << c.start;
    }
}

// Dragging the trim's start seeks the running player to the new first moment at every step
// (pictures every 0.25 s: index 2 at 0.5 s) in the edit's own times; the drag's end rebuilds.
TEST_F(AppModelEdits, ADraggedTrimShowsItsMomentByScrubbingUntilTheDragEnds) {
    TimelineModel* timeline = model->timeline();
    seek(0);
    const int before = rebuilds;
    timeline->beginGesture();
    // The trim ends at 0.6 s, which lies in picture 2 (0.5 to 0.75 s), and leaves 1.4 s of output.
    for (double at : {0.3, 0.6}) timeline->trimStart(at);
    ASSERT_TRUE(model->player()->engine()->waitUntilSettled(10));
    EXPECT_EQ(pictureShown(), 2);
    // The position is given in the output the edit will have, whose start is the new trim, though
    // the picture comes from 0.6 s of the recording.
    EXPECT_NEAR(model->player()->currentTime(), 0, 1e-9);
    EXPECT_NEAR(model->player()->duration(), 1.4, 1e-9);
    EXPECT_EQ(model->player()->timeMap(), nullptr) << "still the player of the whole recording";
    timeline->commitGesture();
    settle();
    EXPECT_GT(rebuilds, before);
    // Once the drag has ended the rebuild gives the player a time map of its own. Position, length
    // and picture must read the same as during the drag, so nothing jumps.
    ASSERT_NE(model->player()->timeMap(), nullptr);
    EXPECT_NEAR(model->player()->currentTime(), 0, 1e-9);
    EXPECT_NEAR(model->player()->duration(), 1.4, 1e-9);
    EXPECT_EQ(pictureShown(), 2);
}

TEST_F(AppModelEdits, TheFixedPointIsPickedOnThePreviewOrMovedByKeys) {
    TimelineModel* timeline = model->timeline();
    seek(0);
    model->addZoomAtPlayhead();
    timeline->selectZoom(0);
    timeline->setPickingPoint(true);
    EXPECT_TRUE(timeline->pickingPoint());
    // Close to the corner lies the background around the card, which has no point of the
    // recording. The pick is refused and picking goes on, so the user can try again.
    EXPECT_FALSE(timeline->pickSelectedZoomPoint(0.001, 0.001)) << "the backdrop";
    EXPECT_TRUE(timeline->pickingPoint());

    // The middle of the picture is the middle of the camera's view: the whole screen at 0 s.
    const QVariantMap expected = model->player()->recordingPointAt(0.5, 0.5).toMap();
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_NEAR(expected["x"].toDouble(), 80, 1);
    EXPECT_NEAR(expected["y"].toDouble(), 50, 1);
    EXPECT_TRUE(timeline->pickSelectedZoomPoint(0.5, 0.5));
    EXPECT_FALSE(timeline->pickingPoint());
    ASSERT_TRUE(model->project().zooms);
    EXPECT_EQ(model->project().zooms->at(0).focus,
              ZoomFocus::fixedAt(expected["x"].toDouble(), expected["y"].toDouble()));
    EXPECT_EQ(model->undoText(), "Undo Change Zoom Focus");

    // Keys move it, held to the frame.
    timeline->moveSelectedZoomPoint(10, -5);
    EXPECT_NEAR(model->project().zooms->at(0).focus.x, expected["x"].toDouble() + 10, 1e-9);
    EXPECT_NEAR(model->project().zooms->at(0).focus.y, expected["y"].toDouble() - 5, 1e-9);
    timeline->moveSelectedZoomPoint(1000, 1000);
    EXPECT_EQ(model->project().zooms->at(0).focus, ZoomFocus::fixedAt(160, 100));
    EXPECT_FALSE(entry(timeline->zooms(), 0)["followsPointer"].toBool());

    // Picking ends with the selection.
    timeline->setPickingPoint(true);
    // -1 selects nothing, so there is no zoom left whose point could be picked.
    timeline->selectZoom(-1);
    EXPECT_FALSE(timeline->pickingPoint());
}

TEST_F(AppModelEdits, TheFilmstripIsMadeOnceAndKeptBesideTheRecording) {
    const auto tilesOf = [](TimelineModel* timeline) { return timeline->filmstripTiles(0, 400, 200, 26 * 1.6); };
    ASSERT_TRUE(runUntil([&] { return model->timeline()->filmstripReady(); }));
    const QVariantList tiles = tilesOf(model->timeline());
    // 2 s take 400 px, and 400 / 41.6 is about 9.6, so the last of the ten tiles is only partly
    // needed.
    ASSERT_EQ(tiles.size(), 10);  // 2 s at 200 px a second, tiles of 41.6 px
    EXPECT_TRUE(entry(tiles, 0)["source"].toString().startsWith("image://filmstrip/"));
    const fs::path kept = recording / "filmstrip.png";
    ASSERT_TRUE(fs::exists(kept));
    // The time of writing shows whether the second opening made the strip again or read the one
    // kept in the folder.
    const auto written = fs::last_write_time(kept);

    reopen();
    ASSERT_TRUE(runUntil([&] { return model->timeline()->filmstripReady(); }));
    EXPECT_EQ(tilesOf(model->timeline()).size(), 10);
    EXPECT_EQ(fs::last_write_time(kept), written) << "made again instead of read";
}

TEST_F(AppModelEdits, TheSelectionSurvivesAnUndoWhileWhatIsSelectedStillExists) {
    TimelineModel* timeline = model->timeline();
    seek(0);
    model->addZoomAtPlayhead();
    timeline->selectZoom(0);
    // Two edits of the selected zoom, so two undos follow. They restore the level a new zoom takes
    // from the settings, and the selection holds since the zoom itself still exists.
    timeline->setSelectedZoomLevel(3);
    timeline->setSelectedZoomFollowsPointer(false);
    EXPECT_EQ(timeline->selectedZoomEntry()["level"].toDouble(), 3.0);
    EXPECT_FALSE(timeline->selectedZoomEntry()["followsPointer"].toBool());
    model->undo();
    model->undo();
    EXPECT_EQ(timeline->selectedZoom(), 0);
    EXPECT_EQ(timeline->selectedZoomEntry()["level"].toDouble(), model->settings().zoomLevel);
    timeline->deleteSelected();
    EXPECT_EQ(timeline->selectedZoom(), -1);
    EXPECT_TRUE(timeline->zooms().isEmpty());
    model->undo();
    EXPECT_EQ(timeline->zooms().size(), 1);
    timeline->selectZoom(0);
    // This undo takes away the zoom itself, so the selection must go too; an index left behind
    // would point past the end of the list.
    model->undo();  // the zoom's addition: nothing left to keep selected
    EXPECT_EQ(timeline->selectedZoom(), -1);
    EXPECT_TRUE(timeline->selectedZoomEntry().isEmpty());
}

TEST_F(AppModelEditing, AfterACutTheSoundsPlayAtTheirOutputTimes) {
    // Clicks at 0.3 and 0.6 s, a key at 0.5 s; cutting [0.1, 0.55] leaves the click at 0.6 s,
    // heard at 0.15 s of the output.
    for (double at : {0.1, 0.55}) {
        // The seeks count in output time, but until the delete nothing is removed and output and
        // recording are the same. 0.3 s then lies inside the piece to be cut.
        model->player()->seek(at);
        model->splitAtPlayhead();
    }
    model->player()->seek(0.3);
    model->deletePieceAtPlayhead();
    const int before = rebuilds;
    ASSERT_TRUE(runUntil([&] { return rebuilds > before; }));
    const PreviewSound* sound = model->player()->sound();
    const double kept = model->duration();
    EXPECT_NEAR(kept, 1.55, 0.02);
    EXPECT_EQ(sound->length(), std::int64_t(kept * InputSounds::sampleRate));

    // Builds the wanted sound separately, from the project's own timeline, so the preview can be
    // compared with it sample by sample.
    const std::optional<OutputTimeline> edited = OutputTimeline::of(model->project(), *model->session(), 2.0);
    ASSERT_TRUE(edited);
    const PreviewSound expected(edited->session, kept);
    std::vector<float> heard(std::size_t(sound->length())), wanted(heard.size());
    sound->mix(0, heard);
    expected.mix(0, wanted);
    EXPECT_EQ(heard, wanted);
    const auto loudest = [&](double from, double to) {
        float most = 0;
        for (auto i = std::size_t(from * InputSounds::sampleRate); i < std::size_t(to * InputSounds::sampleRate); ++i)
            most = std::max(most, std::fabs(heard[i]));
        return most;
    };
    // The cut click at 0.3 s and key at 0.5 s must leave no trace. The check stops at 0.14 s, just
    // short of the kept click, which is looked for from 0.15 s on.
    EXPECT_EQ(loudest(0, 0.14), 0.f);
    EXPECT_GT(loudest(0.15, 0.25), 0.f);
}

/// The recording flow on a real X server.
class AppModelRecording : public AppModelTest {
protected:
    // Leaves out the base `SetUp`: the display must run and its name be in the options before the
    // first model is made, or the model would use another display.
    void SetUp() override {
        display.emplace(320, 240, std::vector<std::string>{"-br"});
        options.flow.recorder.display = options.flow.tracker.display = display->name();
        make();
        watch();
    }

    /// Starts a recording and waits until it runs.
    void startAndWait() {
        model->startRecording();
        // The start goes on in the background, so the phase first reads starting. A failed start
        // ends the wait as well, and the last check then shows its text.
        ASSERT_EQ(model->phase(), Phase::starting);
        ASSERT_TRUE(runUntil([&] { return model->phase() != Phase::starting; }, 10000));
        ASSERT_EQ(model->phase(), Phase::recording) << model->failureText().toStdString();
    }

    std::optional<testsupport::VirtualDisplay> display;
};

TEST_F(AppModelRecording, StopOpensTheRecordingWithClicksInMoviePixels) {
    // Puts the pointer somewhere else first, so that the move to (100, 60) made during the
    // recording is a real change.
    display->command({"xdotool", "mousemove", "30", "30"});
    startAndWait();
    EXPECT_TRUE(model->recordingSince().isValid());
    EXPECT_LE(model->recordingSince(), QDateTime::currentDateTime());
    EXPECT_TRUE(model->isBusy());
    desktop.take();
    // None of these five calls may do anything during a recording: no desktop call, no dialog and
    // no change of phase.
    model->hideRecorder();  // the toolbar stays while recording
    model->showRecorder();
    model->startRecording();
    model->openRecording();
    model->exportRecording();
    EXPECT_TRUE(desktop.take().empty());
    EXPECT_EQ(model->phase(), Phase::recording);

    display->command({"xdotool", "mousemove", "100", "60", "click", "1", "key", "space"});
    // Gives the click and the key time to reach the tracker, and the movie some length, before the
    // stop.
    runFor(400);
    model->stopRecording();
    EXPECT_EQ(model->phase(), Phase::processing);
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"hideToolbar", "activateApplication", "showMainWindow"}));
    ASSERT_TRUE(runUntil([&] { return settled(); }, 15000));
    ASSERT_EQ(model->phase(), Phase::editing) << model->failureText().toStdString();
    const RecordingSession& s = *model->session();
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 240);
    ASSERT_EQ(s.clicks.size(), 1u);
    // The movie has the size of the screen, 320 by 240, so the click keeps its screen position.
    EXPECT_EQ(s.clicks[0].x, 100);
    EXPECT_EQ(s.clicks[0].y, 60);
    EXPECT_EQ(model->clickCount(), 1);
    EXPECT_EQ(model->keyPressCount(), 1);
    EXPECT_GT(model->duration(), 0.3);
    ASSERT_TRUE(model->folder().has_value());
    EXPECT_EQ(model->folder()->parent_path(), recordings);
    EXPECT_EQ(model->folder()->filename().string().rfind("Recording ", 0), 0u);
    // The description on disk must hold the click too, not only the session in memory.
    EXPECT_EQ(RecordingSession::load(*model->folder() / "events.json").clicks.size(), 1u);
    EXPECT_TRUE(model->player()->isPlaying());
}

TEST_F(AppModelRecording, DiscardReturnsToWhereTheRecordingStartedAndTrashesItsFolder) {
    const PrivateHome home(dir.path("home"));
    const fs::path earlier = writeRecording("Recording earlier");
    struct Case {
        bool fromEditor;
        Phase after;
    };
    // Once from idle and once with a recording open in the editor; a discard must return to the
    // phase the recording was started from.
    for (const Case c : {Case{false, Phase::idle}, Case{true, Phase::editing}}) {
        SCOPED_TRACE(c.fromEditor);
        if (c.fromEditor) {
            openAt(earlier);
            ASSERT_EQ(model->phase(), Phase::editing);
        }
        startAndWait();
        // The folder being recorded into: the one beside the earlier recording.
        std::vector<fs::path> made;
        // The folder's name comes from the time of the start, so it is found by leaving out the
        // known one. The folder of the first pass has been trashed by then, so one remains each
        // time.
        for (const auto& e : fs::directory_iterator(recordings))
            if (e.path() != earlier) made.push_back(e.path());
        ASSERT_EQ(made.size(), 1u);
        runFor(200);
        desktop.take();
        model->discardRecording();
        EXPECT_EQ(model->phase(), Phase::processing);
        ASSERT_TRUE(runUntil([&] { return model->phase() != Phase::processing; }, 10000));
        EXPECT_EQ(model->phase(), c.after);
        EXPECT_TRUE(desktop.take().empty());  // neither toolbar nor window touched
        EXPECT_FALSE(fs::exists(made[0]));
        // In the freedesktop trash, finished so that it opens once restored, with the
        // record of where it came from.
        const std::string name = made[0].filename().string();
        EXPECT_TRUE(fs::exists(home.trash() / "files" / name / "events.json"));
        // The journal is left only by an unfinished recording. Its absence, with "events.json"
        // present, shows that the recording was finished before it was trashed.
        EXPECT_FALSE(fs::exists(home.trash() / "files" / name / "journal.rwj"));
        std::ifstream info(home.trash() / "info" / (name + ".trashinfo"));
        const std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("[Trash Info]\n"), std::string::npos) << text;
        // The freedesktop trash format wants the original path percent-encoded with its slashes
        // kept; the folder's name has spaces, so the encoding matters.
        EXPECT_NE(text.find("\nPath=" + QUrl::toPercentEncoding(QString::fromStdString(made[0].string()), "/")
                                        .toStdString() + "\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\nDeletionDate=20"), std::string::npos) << text;
        EXPECT_EQ(model->hasSession(), c.fromEditor);
        if (c.fromEditor) {
            EXPECT_EQ(model->folder(), earlier);
        }
    }
}

TEST_F(AppModelRecording, ADiscardTheTrashRefusesKeepsTheRecordingAndSaysWhere) {
    const PrivateHome home(dir.path("home"));
    // A file where a folder is needed makes trashing fail. `PrivateHome` has already made the
    // "data" folder around it.
    std::ofstream(home.trash()) << "a file where the trash folder belongs";
    startAndWait();
    runFor(200);
    // The only entry, since this test wrote no other recording.
    const fs::path folder = fs::directory_iterator(recordings)->path();
    desktop.take();
    model->discardRecording();
    ASSERT_TRUE(runUntil([&] { return model->phase() != Phase::processing; }, 10000));
    EXPECT_EQ(model->phase(), Phase::failed);
    EXPECT_NE(model->failureText().toStdString().find("The recording was kept in " + folder.string() + "."),
              std::string::npos)
        << model->failureText().toStdString();
    EXPECT_TRUE(fs::exists(folder / "events.json"));  // finished, so it opens from where it is
    // Unlike a discard that works, a failed one puts the toolbar away and brings up the main
    // window, where the text can be read.
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"hideToolbar", "activateApplication", "showMainWindow"}));
}

TEST_F(AppModelRecording, EveryWayOfStartingKeepsStopInSightAndALaterLaunchBringsItForward) {
    // Idle, a later launch brings the main window; Start Recording shows the toolbar and
    // counts down, as New Recording and Record do.
    int countdowns = 0;
    // The countdown changes its value several times in one run, but takes its first value once, so
    // this counts the runs and not the ticks.
    QObject::connect(model->countdown(), &Countdown::valueChanged, [&] {
        if (model->countdown()->value() == Countdown::firstValue) ++countdowns;
    });
    model->bringForward();
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"hideToolbar", "activateApplication", "showMainWindow"}));
    model->startCountdown();
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"hideMainWindow", "showToolbar"}));
    EXPECT_EQ(countdowns, 1);
    // Cancelled so that it can't reach its end and start a recording by itself.
    model->countdown()->cancel();

    // A recording started from the editor's window (not from the toolbar) still shows the
    // toolbar with its Stop; a later launch brings that toolbar forward, never the editor.
    startAndWait();
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"screenCaptureAllowed", "showToolbar"}));
    model->bringForward();
    model->startCountdown();
    // A single call, from `bringForward`: `startCountdown` does nothing while a recording runs,
    // and the count of countdowns stays at 1.
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"showToolbar"}));
    EXPECT_EQ(countdowns, 1);
    EXPECT_EQ(model->phase(), Phase::recording);
    model->stopRecording();
    ASSERT_TRUE(runUntil([&] { return settled(); }, 15000));
}

TEST_F(AppModelRecording, TheStopKeysWorkFromAnyWindowWhileRecordingAndOnlyThen) {
    // The shortcut is named only while it works: empty before the recording, and empty again after
    // it.
    EXPECT_EQ(model->stopShortcut(), "");
    startAndWait();
    EXPECT_EQ(model->stopShortcut(), "Ctrl+Shift+R");
    // Pressed with the focus on the root window (no window of ours has it), with Num Lock on.
    display->command({"xdotool", "key", "space"});
    runFor(1700);  // typing before the keys' moment stays
    // The first Num Lock turns it on and the second off again, so the rest of the test isn't
    // affected. With it on, X reports an extra modifier, which the shortcut has to allow for.
    display->command({"xdotool", "key", "Num_Lock", "key", "ctrl+shift+r", "key", "Num_Lock"});
    ASSERT_TRUE(runUntil([&] { return settled(); }, 15000));
    EXPECT_EQ(model->phase(), Phase::editing) << model->failureText().toStdString();
    EXPECT_EQ(model->stopShortcut(), "");
    // The space stays; the stop keys (and the Num Lock pressed with them) are no typing.
    ASSERT_TRUE(model->session()->keys.has_value());
    ASSERT_EQ(model->session()->keys->size(), 1u);
    EXPECT_EQ(model->session()->keys->front().kind, KeyKind::space);

    // Once the recording is over the keys are free for others again; while another
    // program holds them, no shortcut is promised and Stop stays with the toolbar.
    int pressed = 0;
    // Takes the keys on the same display first, so the next recording can't have them.
    X11GlobalKey other(X11GlobalKey::Options{.display = display->name()}, [&] { ++pressed; });
    startAndWait();
    EXPECT_EQ(model->stopShortcut(), "");
    display->command({"xdotool", "key", "ctrl+shift+r"});
    // The press reaches the other holder and the recording goes on, so it must be stopped through
    // the model.
    ASSERT_TRUE(runUntil([&] { return pressed == 1; }));
    EXPECT_EQ(model->phase(), Phase::recording);
    model->stopRecording();
    ASSERT_TRUE(runUntil([&] { return settled(); }, 15000));
}

TEST_F(AppModelRecording, QuittingSavesTheRecordingSoThatNothingIsRecoveredAsAfterACrash) {
    // Quit while the recording runs, and while it is still being started.
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running);
        // The last pass ended with the model destroyed, so each pass makes its own.
        make();
        if (running) {
            startAndWait();
            runFor(300);
        } else {
            // No wait, on purpose: the exit then meets a recording that is still starting.
            model->startRecording();
        }
        // The model is destroyed right after and the files are checked without waiting, so
        // everything must be written when this returns.
        model->saveBeforeExit();
        model.reset();
        std::vector<fs::path> made;
        for (const auto& e : fs::directory_iterator(recordings)) made.push_back(e.path());
        ASSERT_EQ(made.size(), 1u);
        EXPECT_TRUE(fs::exists(made[0] / "events.json"));
        EXPECT_FALSE(fs::exists(made[0] / "journal.rwj"));
        make();  // the next start finds nothing to recover
        // Time enough for a recovery to show up, if there were one.
        runFor(300);
        EXPECT_TRUE(model->recoveredRecordings().isEmpty());
        model.reset();
        // The next pass expects exactly one folder, so this one is removed after the model that
        // might still use it is gone.
        fs::remove_all(made[0]);
    }
}

}  // namespace
}  // namespace reelwright

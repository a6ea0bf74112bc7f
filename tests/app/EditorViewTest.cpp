/*
 * Drives the real editor QML from outside, as a user or a screen reader would, and checks both
 * what the items show and what the model holds. A test needs a recording folder first, then
 * open(), which loads it into the model, then show(), which puts the view in a window; after that
 * items are looked up by object name. Mouse events and accessible presses go in, and changed
 * settings, seeks and exports are read from the model. Calls to the desktop are recorded as
 * strings that take() hands over and clears. What finishes later is polled with runUntil.
 */
#include <gtest/gtest.h>

#include <QAccessible>

#include <cmath>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>


#include "app/AppModel.h"
#include "app/EditorFormats.h"
#include "app/PreviewSurface.h"
#include "app/QmlModule.h"
#include "app/QtTestApp.h"
#include "app/ScriptedDesktop.h"
#include "media/MovieWriter.h"
#include "render/SoundTrackFixture.h"
#include "support/MediaTestSupport.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

/// The editor as the main window shows it: PreviewView.qml on a real model with a real
/// recording open, in an offscreen window.
class EditorView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        guiApp();
        // A static initialiser runs once per process. The style has to be chosen before the first
        // Qt Quick Controls are loaded and cannot change afterwards; a style named in the
        // environment wins over Fusion.
        static const bool styled = [] {
            if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE")) QQuickStyle::setStyle("Fusion");
            return true;
        }();
        (void)styled;
        // Qt Quick Controls fill in their accessible names and roles only while accessibility is
        // active, and with no assistive tool running nothing else would switch it on. The tests
        // read names and press buttons through it.
        QAccessible::setActive(true);
    }

    void SetUp() override {
        // The module is added to the engine before show() loads a component from it, and the
        // options are complete before the model is built from them. Both folders lie in the
        // scratch folder, away from the user's own.
        QmlModule::addTo(engine);
        options.recordingsFolder = dir.path("Videos");
        options.picturesFolder = dir.path("Pictures");
        options.recoverAtStart = false;
        model = std::make_unique<AppModel>(desktop, options);
    }
    void TearDown() override {
        // The view is only a visual child of the window's content item, so the window does not
        // delete it and the fixture must. Both go here, while the model and the engine they use
        // are still alive.
        window.reset();
        view.reset();
    }

    /// A recording folder of `seconds` with two clicks and one key press (or none).
    fs::path writeRecording(double seconds = 2, bool withKeys = true) {
        const fs::path folder = dir.path("Videos/Recording");
        fs::create_directories(folder);
        MovieWriterSettings s = MovieWriterSettings::capture(320, 200);
        std::vector<double> times;
        // Four frames a second from 0: for 2 s that is 8 frames, the last at 1.75 s. The duration
        // is passed on its own because the last frame's time does not tell how long that frame
        // stays.
        for (double t = 0; t < seconds; t += 0.25) times.push_back(t);
        writeIndexedMovie(folder / "raw.mov", 320, 200, times, s, seconds);
        RecordingSession session;
        session.videoURL = folder / "raw.mov";
        session.width = 320;
        session.height = 200;
        session.cursor = {{0, 20, 20}, {0.3, 160, 100}, {1.2, 300, 180}};
        // The clicks fall on the cursor's own samples. Their times do not follow `seconds`: in a
        // recording of 1 s the second click, at 1.2 s, lies after the end, yet the sidebar still
        // counts two.
        session.clicks = {{0.3, 160, 100}, {1.2, 300, 180}};
        if (withKeys) session.keys = std::vector<KeyEvent>{{0.5, KeyKind::space}};
        session.save(folder / "events.json");
        return folder;
    }

    /// Opens `folder` in the model and waits for the editor phase.
    void open(const fs::path& folder) {
        model->openRecordingAt(QString::fromStdString(folder.string()));
        ASSERT_TRUE(runUntil([&] { return model->phase() == AppModel::Phase::editing; }, 15000))
            << model->failureText().toStdString();
        // The player is paused so that its time stands still until a test seeks or plays. The
        // desktop calls made while opening are thrown away, so a later take() holds just what came
        // after.
        model->player()->pause();
        runFor(100);
        desktop.take();
    }

    /// Loads the editor into a window of `size` and shows it.
    void show(QSize size = {1100, 1300}) {
        QQmlComponent component(&engine, QmlModule::file("editor/PreviewView.qml"));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The model is given as an initial property, so it is there when the bindings are first
        // evaluated; set later, they would first run without a model.
        QObject* made = component.createWithInitialProperties({{"model", QVariant::fromValue<QObject*>(model.get())}});
        ASSERT_NE(made, nullptr) << component.errorString().toStdString();
        view.reset(qobject_cast<QQuickItem*>(made));
        ASSERT_NE(view, nullptr);
        window = std::make_unique<QQuickWindow>();
        window->resize(size);
        // The item has no window of its own: it gets its place from the visual parent and its size
        // by hand. The wait below is needed because Qt Quick renders no frames in a window that is
        // not exposed. Called a second time, show() replaces both the view and the window.
        view->setParentItem(window->contentItem());
        view->setSize(size);
        window->show();
        ASSERT_TRUE(runUntil([&] { return window->isExposed(); }));
        settle();
    }

    /// Lets bindings, layouts and a frame or two run.
    void settle(int milliseconds = 80) { runFor(milliseconds); }

    QQuickItem* item(const char* name) const {
        QQuickItem* found = view->findChild<QQuickItem*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* name) const { return item(name)->property("text").toString(); }

    /// The `index`th item a Repeater made.
    static QQuickItem* made(QObject* repeater, int index) {
        // The Repeater's class is not public in Qt, so itemAt is called by name. The result stays
        // null for an index with no item.
        QQuickItem* result = nullptr;
        QMetaObject::invokeMethod(repeater, "itemAt", Q_RETURN_ARG(QQuickItem*, result), Q_ARG(int, index));
        return result;
    }
    int count(const char* repeater) const { return item(repeater)->property("count").toInt(); }

    /// The slider of a SettingSlider.
    QQuickItem* sliderOf(const char* name) const { return item(name)->property("slider").value<QQuickItem*>(); }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // `button` is the one that changed and `buttons` those held after the event, so a move in
        // a drag has no button of its own but the left one held, and a release has none held.
        // sendEvent delivers directly, without the event queue.
        QMouseEvent event(type, at, window->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &event);
    }
    /// Presses at `from` (item coordinates of `on`), moves to `to` and releases.
    void drag(QQuickItem* on, QPointF from, QPointF to) {
        // Both ends are mapped to the scene before the press. A handle may move with the drag, and
        // mapping `to` afterwards would then aim at a point that had moved too. The way is split
        // into two moves, so the drag passes through a value that is not its last.
        const QPointF a = on->mapToScene(from), b = on->mapToScene(to);
        mouse(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    }
    void click(QQuickItem* on, QPointF at) {
        const QPointF a = on->mapToScene(at);
        mouse(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, a, Qt::LeftButton, Qt::NoButton);
    }

    /// Runs the accessibility "Press" action of `target`, as a screen reader does.
    static void pressAccessibly(QQuickItem* target) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(target);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->actionInterface(), nullptr);
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    /// The text of `target`'s attached tooltip.
    static QString toolTip(QQuickItem* target) {
        // ToolTip.text is an attached property, not one of the item's own, so property() would not
        // find it. The expression runs in the item's QML context, where the imports that define
        // ToolTip are known.
        QQmlExpression text(qmlContext(target), target, QStringLiteral("ToolTip.text"));
        return text.evaluate().toString();
    }

    static QString accessibleName(QQuickItem* target) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(target);
        return a ? a->text(QAccessible::Name) : QString();
    }
    /// The minimum and maximum a screen reader reads from a slider; NaN where there is none.
    static std::pair<double, double> accessibleRange(QQuickItem* target) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(target);
        QAccessibleValueInterface* v = a ? a->valueInterface() : nullptr;
        // NaN differs from every number, itself included, so a missing range fails a comparison
        // instead of passing as 0.
        if (!v || !v->minimumValue().isValid() || !v->maximumValue().isValid()) return {NAN, NAN};
        return {v->minimumValue().toDouble(), v->maximumValue().toDouble()};
    }

    // Members are destroyed from the last to the first: the view before the engine that made it,
    // the engine before the model its bindings read, and the model before the desktop it was built
    // with.
    ScratchFolder dir;
    ScriptedDesktop desktop;
    AppModel::Options options;
    std::unique_ptr<AppModel> model;
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> view;
    std::unique_ptr<QQuickWindow> window;  // last: goes first
};

TEST_F(EditorView, SidebarShowsTheRecordingAndSlidersWriteTheirTopEndExactly) {
    open(writeRecording());
    show();
    EXPECT_EQ(text("countLine").toStdString(), "2 clicks · 1 key presses in this recording");

    struct Case {
        const char* slider;
        const char* title;
        const char* setting;
        double top;
        const char* shownBefore;
        const char* shownAtTop;
    };
    // Each row holds the text of the default and the text at the top end, so a changed default has
    // to be changed here too. Fractions are shown times 100: a padding of 0.05 reads 5%, and its
    // top of 0.15 reads 15%.
    for (const Case c : {Case{"zoomLevelSlider", "Zoom level", "zoomLevel", 4.0, "2.0×", "4.0×"},
                         Case{"idleTimeoutSlider", "Zoom out after", "idleTimeout", 5.0, "1.5s", "5.0s"},
                         Case{"cursorScaleSlider", "Size", "cursorScale", 3.0, "1.6×", "3.0×"},
                         Case{"cursorSmoothingSlider", "Smoothing", "cursorSmoothing", 1.0, "50%", "100%"},
                         Case{"paddingSlider", "Padding", "padding", 0.15, "5%", "15%"}}) {
        SCOPED_TRACE(c.slider);
        QQuickItem* setting = item(c.slider);
        QQuickItem* slider = sliderOf(c.slider);
        EXPECT_EQ(accessibleName(slider).toStdString(), c.title);
        const auto [low, high] = accessibleRange(slider);
        EXPECT_EQ(low, slider->property("from").toDouble());
        EXPECT_EQ(high, c.top);
        EXPECT_EQ(setting->property("valueText").toString().toStdString(), c.shownBefore);
        // Pressed at the left end and dragged far past the right end.
        drag(slider, {2, slider->height() / 2}, {slider->width() + 200, slider->height() / 2});
        // Compared exactly: the slider must write 0.15 itself, not a sum of steps that ends next
        // to it, and a drag 200 past the end must not go beyond it.
        EXPECT_EQ(model->settingsMap()[c.setting].toDouble(), c.top);
        EXPECT_EQ(setting->property("valueText").toString().toStdString(), c.shownAtTop);
    }
}

TEST_F(EditorView, TheTimelineFollowsTheModelAndSeeksByPressAndDrag) {
    open(writeRecording(2));
    show();
    const int segments = int(model->segments().size());
    ASSERT_GT(segments, 0);
    EXPECT_EQ(text("autoZoomCount"), editor::autoZoomCountText(segments));
    ASSERT_EQ(count("zoomBars"), segments);
    QQuickItem* track = item("zoomTrack");
    const QVariantMap first = model->segments()[0].toMap();
    const editor::Span span =
        editor::zoomBar(first["start"].toDouble(), first["end"].toDouble(), model->duration(), track->width());
    QQuickItem* bar = made(item("zoomBars"), 0);
    EXPECT_DOUBLE_EQ(bar->x(), span.x);
    EXPECT_DOUBLE_EQ(bar->width(), span.width);
    EXPECT_EQ(bar->property("text").toString().toStdString(), "2.0×");

    // A new zoom level reads on every bar at once, before the rebuild moves anything.
    model->setSetting("zoomLevel", 2.5);
    for (int i = 0; i < segments; ++i) EXPECT_EQ(made(item("zoomBars"), i)->property("text").toString().toStdString(), "2.5×");

    PreviewController* player = model->player();
    // A seek may finish later than the event that asked for it, so the player's time is polled
    // until it is within a microsecond of the wanted one.
    const auto seekedTo = [&](double t) { return runUntil([&] { return std::abs(player->currentTime() - t) < 1e-6; }); };
    // Half a point before the right end is a little before the end in time as well: on a track 400
    // wide with 2 s it is 399.5 / 400 * 2 = 1.9975 s. The drags past either end stop at 0 and at
    // the duration.
    click(track, {track->width() - 0.5, 17});
    EXPECT_TRUE(seekedTo(model->duration() * (track->width() - 0.5) / track->width())) << player->currentTime();
    drag(track, {track->width() / 2, 17}, {-80, 17});
    EXPECT_TRUE(seekedTo(0)) << player->currentTime();
    drag(track, {10, 17}, {track->width() + 80, 17});
    EXPECT_TRUE(seekedTo(model->duration())) << player->currentTime();
    settle();
    EXPECT_DOUBLE_EQ(item("playhead")->x(), track->width() - 3);  // at the end, fully visible
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(EditorView, EveryTimelineDragIsOneUndoStep) {
    open(writeRecording(2));
    show();
    ASSERT_GT(count("zoomBars"), 0);
    QQuickItem* track = item("zoomTrack");
    struct Case {
        const char* what;
        const char* handles;  // the handle `end` of these is dragged; none: the selected bar's body
        int end;
        double by;            // pixels
    };
    for (const Case& c : {Case{"body", nullptr, 0, 40}, Case{"end edge", "zoomEdgeHandles", 1, -30},
                          Case{"start edge", "zoomEdgeHandles", 0, 25}, Case{"trim start", "trimHandles", 0, 60},
                          Case{"trim end", "trimHandles", 1, -60}}) {
        SCOPED_TRACE(c.what);
        // The bar is looked up again in every round, and once more before its body is dragged,
        // because the Repeater may make new items when the zooms change and an old pointer would
        // then dangle.
        QQuickItem* bar = made(item("zoomBars"), 0);
        click(track, {bar->x() + bar->width() / 2, 17});  // selects the zoom
        settle();
        ASSERT_EQ(model->timeline()->selectedZoom(), 0);
        // The copy is taken after the selection, so the comparisons cover the drag alone. One undo
        // must bring all of it back, though drag() sends two moves, and must leave nothing more to
        // undo; so selecting a zoom is no step either.
        const Project before = model->project();
        if (c.handles) {
            QQuickItem* handle = made(item(c.handles), c.end);
            ASSERT_TRUE(handle->isVisible());
            const QPointF middle(handle->width() / 2, handle->height() / 2);
            drag(handle, middle, middle + QPointF(c.by, 0));
        } else {
            bar = made(item("zoomBars"), 0);
            drag(track, {bar->x() + bar->width() / 2, 17}, {bar->x() + bar->width() / 2 + c.by, 17});
        }
        EXPECT_NE(model->project(), before);
        model->undo();
        EXPECT_EQ(model->project(), before);
        EXPECT_FALSE(model->canUndo());  // each case starts unedited
        settle();
    }
}

// The Sound section offers a recorded track's volume, mute and choices only when the
// recording has that track; each control writes its setting.
TEST_F(EditorView, TheSoundSectionShowsTheControlsOfTheTracksTheRecordingHas) {
    const fs::path folder = writeRecording();
    open(folder);
    show();
    const char* narrationControls[] = {"narrationVolumeSlider", "narrationMutedSwitch", "reduceNoiseSwitch",
                                       "spedUpKeepPitch", "spedUpMute"};
    for (const char* name : narrationControls) EXPECT_FALSE(item(name)->isVisible()) << name;
    EXPECT_FALSE(item("desktopVolumeSlider")->isVisible());

    // The session is loaded, given one track and saved, which keeps the clicks and keys written
    // before. The folder is then opened again for the model to read the change, and show() builds
    // a new view on it.
    RecordingSession session = RecordingSession::load(folder / "events.json");
    session.soundTracks = {testing::writeTrack(folder, {.bursts = {0.5}, .length = 2.6})};
    session.save(folder / "events.json");
    open(folder);
    show();
    for (const char* name : narrationControls) EXPECT_TRUE(item(name)->isVisible()) << name;
    EXPECT_FALSE(item("desktopVolumeSlider")->isVisible());

    QQuickItem* slider = sliderOf("narrationVolumeSlider");
    EXPECT_EQ(accessibleName(slider).toStdString(), "Narration");
    EXPECT_EQ(item("narrationVolumeSlider")->property("valueText").toString().toStdString(), "100%");
    // Dragged from the right end to 200 past the left one, the value stops at exactly 0. The move
    // halfway may set another volume, yet a single undo must return to 1.0.
    drag(slider, {slider->width() - 2, slider->height() / 2}, {-200, slider->height() / 2});
    EXPECT_EQ(model->settings().narrationVolume, 0.0);
    EXPECT_EQ(item("narrationVolumeSlider")->property("valueText").toString().toStdString(), "0%");
    model->undo();
    EXPECT_EQ(model->settings().narrationVolume, 1.0) << "the drag is one step";

    QQuickItem* mute = item("narrationMutedSwitch");
    EXPECT_EQ(accessibleName(mute).toStdString(), "Mute narration");
    pressAccessibly(mute);
    EXPECT_TRUE(model->settings().narrationMuted);
    EXPECT_FALSE(item("narrationVolumeSlider")->isEnabled());
    pressAccessibly(item("reduceNoiseSwitch"));
    EXPECT_TRUE(model->settings().reduceNoise);
    // Two buttons stand for one setting: spedUpKeepPitch is checked while muteSpedUpSound is
    // false. Pressing spedUpMute sets it and must clear that check, and pressing spedUpKeepPitch
    // sets it back to false.
    EXPECT_FALSE(model->settings().muteSpedUpSound);
    EXPECT_TRUE(item("spedUpKeepPitch")->property("checked").toBool());
    pressAccessibly(item("spedUpMute"));
    EXPECT_TRUE(model->settings().muteSpedUpSound);
    EXPECT_FALSE(item("spedUpKeepPitch")->property("checked").toBool());
    pressAccessibly(item("spedUpKeepPitch"));
    EXPECT_FALSE(model->settings().muteSpedUpSound);
}

TEST_F(EditorView, ButtonsAndSwitchesWorkThroughTheAccessibilityPressAction) {
    open(writeRecording(1, /*withKeys=*/false));
    show();
    EXPECT_EQ(text("countLine").toStdString(), "2 clicks · 0 key presses in this recording");

    QQuickItem* clickSounds = item("clickSoundsSwitch");
    EXPECT_EQ(accessibleName(clickSounds).toStdString(), "Mouse click sounds");
    // A press handled twice would end where it began and look like no press at all, so the setting
    // and the switch are both read after events have run. The mouse click then turns the sounds on
    // again.
    pressAccessibly(clickSounds);
    settle(10);
    EXPECT_FALSE(model->settings().clickSounds);  // once, not toggled back
    EXPECT_FALSE(clickSounds->property("checked").toBool());
    click(clickSounds, {10, clickSounds->height() / 2});
    EXPECT_TRUE(model->settings().clickSounds);

    QQuickItem* newRecording = item("newRecordingButton");
    EXPECT_EQ(accessibleName(newRecording).toStdString(), "New Recording");
    pressAccessibly(newRecording);
    // The list is compared whole, so the order counts: the main window is hidden before the
    // toolbar is shown. take() empties the record, so the next comparison starts afresh.
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"hideMainWindow", "showToolbar"}));
    pressAccessibly(item("openRecordingButton"));
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"open: Choose a recording folder or its events.json"}));

    QQuickItem* playPause = item("playPauseButton");
    EXPECT_EQ(accessibleName(playPause).toStdString(), "Play");
    EXPECT_EQ(toolTip(playPause).toStdString(), "Play");
    pressAccessibly(playPause);
    // The player and the label may change after the press has returned, so each is waited for. The
    // tooltip is read after them and must say the same as the accessible name.
    EXPECT_TRUE(runUntil([&] { return model->player()->isPlaying(); }));
    EXPECT_TRUE(runUntil([&] { return accessibleName(playPause) == "Pause"; }));
    EXPECT_EQ(toolTip(playPause).toStdString(), "Pause");
    pressAccessibly(playPause);
    EXPECT_TRUE(runUntil([&] { return !model->player()->isPlaying(); }));
    EXPECT_TRUE(runUntil([&] { return accessibleName(playPause) == "Play"; }));
    EXPECT_EQ(toolTip(playPause).toStdString(), "Play");

    const auto [low, high] = accessibleRange(item("scrubBar"));
    EXPECT_EQ(low, 0);
    EXPECT_NEAR(high, model->duration(), 1e-9);

    // Hovered, the play button keeps its white symbol visible over a dark ground.
    const QRectF box = playPause->mapRectToScene(QRectF(0, 0, playPause->width(), playPause->height()));
    mouse(QEvent::MouseMove, box.center(), Qt::NoButton, Qt::NoButton);
    ASSERT_TRUE(runUntil([&] { return playPause->property("hovered").toBool(); }));
    settle(200);
    const QImage shot = window->grabWindow();
    // The grabbed image is in device pixels and the item's box in scene units, so the box is
    // multiplied by their ratio.
    const qreal scale = shot.width() / qreal(window->width());
    int light = 0, dark = 0;
    for (int y = int(box.top() * scale); y < int(box.bottom() * scale); ++y)
        for (int x = int(box.left() * scale); x < int(box.right() * scale); ++x) {
            // A grey above 220 of 255 counts as light and one below 120 as dark; those between
            // count as neither, which leaves out smoothed edges. A box of 30 by 30 at scale 1
            // needs more than 300 dark pixels, a third of it, and more than 8 light ones.
            const int v = qGray(shot.pixel(x, y));
            light += v > 220;
            dark += v < 120;
        }
    EXPECT_GT(light, 8) << "the symbol";
    EXPECT_GT(dark, int(box.width() * box.height() * scale * scale / 3)) << "the ground around it";
}

TEST_F(EditorView, TheExportAreaFollowsTheExport) {
    open(writeRecording(1));
    model->setSetting("outputWidth", 160);
    model->setSetting("fps", 10);
    show();
    QQuickItem* exportButton = item("exportButton");
    EXPECT_EQ(accessibleName(exportButton).toStdString(), "Export…");
    EXPECT_FALSE(item("showExportedButton")->isVisible());
    // A Qt Quick popup is a QObject but no QQuickItem, so item() would not find the dialog.
    QObject* dialog = view->findChild<QObject*>("exportDialog");
    ASSERT_NE(dialog, nullptr);
    const auto dialogOpen = [&] { return dialog->property("opened").toBool(); };
    // The radio button named `name` among a choice's.
    const auto choice = [&](const char* row, const QString& name) -> QQuickItem* {
        // Repeaters' items are found through the visual tree.
        std::vector<QQuickItem*> todo{item(row)};
        // A depth-first walk with an explicit stack. The radio button's class is private to Qt, so
        // it is matched by its class name, which also holds for types derived from it in QML. With
        // no match the test is marked as failed and null is returned.
        while (!todo.empty()) {
            QQuickItem* c = todo.back();
            todo.pop_back();
            if (c->inherits("QQuickRadioButton") && accessibleName(c) == name) return c;
            for (QQuickItem* child : c->childItems()) todo.push_back(child);
        }
        ADD_FAILURE() << "no " << name.toStdString() << " in " << row;
        return nullptr;
    };

    // The choices come first; picked through "Press", the GIF's own rates are offered.
    pressAccessibly(exportButton);
    ASSERT_TRUE(runUntil(dialogOpen));
    EXPECT_FALSE(model->exporting());
    EXPECT_TRUE(choice("formatChoice", "MP4 (H.264)")->property("checked").toBool());
    // Choosing GIF changes more than the suffix: the checked frame rate must then be 15 fps. Going
    // back to MP4 must uncheck GIF again, since one format holds at a time.
    pressAccessibly(choice("formatChoice", "GIF"));
    settle(10);
    EXPECT_EQ(model->exportChoices()->fileSuffix(), "gif");
    EXPECT_TRUE(choice("frameRateChoice", "15 fps")->property("checked").toBool());
    EXPECT_FALSE(choice("formatChoice", "MP4 (H.264)")->property("checked").toBool());
    EXPECT_TRUE(text("exportEstimate").startsWith("Estimated file size about ")) << text("exportEstimate").toStdString();
    // Clicked, back to the classic MP4.
    QQuickItem* mp4 = choice("formatChoice", "MP4 (H.264)");
    click(mp4, {mp4->width() / 2, mp4->height() / 2});
    settle(10);
    EXPECT_EQ(model->exportChoices()->fileSuffix(), "mp4");
    EXPECT_TRUE(choice("formatChoice", "MP4 (H.264)")->property("checked").toBool());
    EXPECT_FALSE(choice("formatChoice", "GIF")->property("checked").toBool());
    pressAccessibly(item("exportDialogCancel"));
    ASSERT_TRUE(runUntil([&] { return !dialogOpen(); }));
    EXPECT_TRUE(desktop.take().empty()) << "a cancelled dialog asked for a destination";

    // Started, then cancelled through "Press".
    desktop.answers.push_back(dir.path("first.mp4"));
    pressAccessibly(exportButton);
    ASSERT_TRUE(runUntil(dialogOpen));
    pressAccessibly(item("exportDialogStart"));
    ASSERT_TRUE(model->exporting());
    EXPECT_FALSE(dialogOpen());
    settle(10);
    EXPECT_FALSE(item("settingsScroller")->isEnabled());
    EXPECT_FALSE(exportButton->isVisible());
    EXPECT_TRUE(item("exportProgressBar")->isVisible());
    EXPECT_TRUE(text("exportProgressLabel").startsWith("Exporting… "));
    QQuickItem* cancel = item("cancelExportButton");
    EXPECT_TRUE(cancel->isVisible() && cancel->isEnabled());
    pressAccessibly(cancel);
    EXPECT_FALSE(model->exporting());
    settle(10);
    EXPECT_TRUE(item("settingsScroller")->isEnabled());
    EXPECT_TRUE(exportButton->isVisible());
    EXPECT_FALSE(cancel->isVisible());

    // Run to the end: the exported file can be shown.
    const fs::path out = dir.path("second.mp4");
    desktop.answers.push_back(out);
    click(exportButton, {exportButton->width() / 2, exportButton->height() / 2});
    ASSERT_TRUE(runUntil(dialogOpen));
    QQuickItem* start = item("exportDialogStart");
    click(start, {start->width() / 2, start->height() / 2});
    ASSERT_TRUE(model->exporting());
    ASSERT_TRUE(runUntil([&] { return !model->exporting(); }, 60000));
    settle(10);
    // From here on `show` is this button and hides the fixture's show().
    QQuickItem* show = item("showExportedButton");
    ASSERT_TRUE(show->isVisible()) << model->failureText().toStdString();
    EXPECT_EQ(accessibleName(show).toStdString(), "Exported — Show in Folder");
    desktop.take();
    pressAccessibly(show);
    EXPECT_EQ(desktop.take(), std::vector<std::string>{"reveal: " + out.string()});
    QQuickItem* copy = item("copyExportedButton");
    EXPECT_TRUE(copy->isVisible());
    EXPECT_EQ(accessibleName(copy).toStdString(), "Copy");
    pressAccessibly(copy);
    EXPECT_EQ(desktop.take(), std::vector<std::string>{"copy file: " + out.string()});
    EXPECT_FALSE(item("unshownFolderLabel")->isVisible());

    // With no file manager to show it, the folder is named and its path offered.
    desktop.revealWorks = false;
    pressAccessibly(show);
    settle(10);
    QQuickItem* unshown = item("unshownFolderLabel");
    EXPECT_TRUE(unshown->isVisible());
    EXPECT_TRUE(accessibleName(unshown).endsWith(QString::fromStdString(out.parent_path().string())))
        << accessibleName(unshown).toStdString();
    desktop.take();
    pressAccessibly(item("copyFolderPathButton"));
    EXPECT_EQ(desktop.take(), std::vector<std::string>{"copy: " + out.parent_path().string()});
    settle(10);
    EXPECT_FALSE(unshown->isVisible());
}

TEST_F(EditorView, TheBackgroundPickerMarksTheBackgroundInUse) {
    open(writeRecording(1));
    show();
    QObject* tiles = item("gradientTiles");
    QQuickItem* imageTile = item("imageTile");
    // One character for each tile, the six gradients and then the image, with # for a marked one:
    // gradient 3 is "...#...". Comparing the whole string also shows that no second tile is
    // marked.
    const auto marked = [&] {
        std::string m;
        for (int i = 0; i < 6; ++i) m += made(tiles, i)->property("selected").toBool() ? '#' : '.';
        return m + (imageTile->property("selected").toBool() ? '#' : '.');
    };
    EXPECT_EQ(marked(), "#......");
    EXPECT_EQ(accessibleName(made(tiles, 1)).toStdString(), std::string(GradientPreset::all[1].name));

    pressAccessibly(made(tiles, 3));
    EXPECT_EQ(model->settings().background, BackgroundStyle::gradient(3));
    EXPECT_EQ(marked(), "...#...");
    EXPECT_EQ(imageTile->property("help").toString().toStdString(), "Use your own image…");
    EXPECT_FALSE(item("imageRow")->isVisible());
    EXPECT_FALSE(item("blurSlider")->isVisible());

    // A picture chosen through the model's dialog: loaded once, kept while other settings change.
    const fs::path picture = dir.path("Pictures/a rather long name of a holiday picture by the sea.png");
    fs::create_directories(picture.parent_path());
    QImage pixels(64, 40, QImage::Format_RGB32);
    pixels.fill(Qt::darkCyan);
    ASSERT_TRUE(pixels.save(QString::fromStdString(picture.string())));
    desktop.answers.push_back(picture);
    pressAccessibly(imageTile);
    ASSERT_TRUE(model->settings().background.isImage()) << model->failureText().toStdString();
    settle(10);
    EXPECT_EQ(marked(), "......#");
    EXPECT_EQ(imageTile->property("help").toString().toStdString(), "Change image…");
    QQuickItem* thumbnail = item("thumbnail");
    EXPECT_TRUE(thumbnail->isVisible());
    EXPECT_FALSE(item("imagePlaceholder")->isVisible());
    QQuickItem* name = item("imageName");
    EXPECT_EQ(name->property("text").toString().toStdString(), picture.filename().string());
    EXPECT_TRUE(name->property("truncated").toBool());  // shortened in the middle
    EXPECT_TRUE(item("blurSlider")->isVisible());

    // Every reading of the picture passes through a change of the image's status.
    QQmlComponent watcher(&engine);
    // The watcher is made after the picture has loaded, so its count starts at 0 and grows with
    // later reads alone. It notices a new read even when the result looks the same, which
    // comparing the thumbnail would miss.
    watcher.setData("import QtQuick\nConnections { property int count: 0; function onStatusChanged() { ++count } }", {});
    std::unique_ptr<QObject> loads(watcher.createWithInitialProperties({{"target", QVariant::fromValue<QObject*>(thumbnail)}}));
    ASSERT_NE(loads, nullptr) << watcher.errorString().toStdString();
    drag(sliderOf("blurSlider"), {2, 8}, {60, 8});
    EXPECT_GT(model->settings().backgroundBlur, 0);
    settle(10);
    EXPECT_EQ(loads->property("count").toInt(), 0);  // the blur changed, the picture was not read again

    // The picture deleted: still marked, with the placeholder; "Remove" goes back to the first preset.
    fs::remove(picture);
    const fs::path other = dir.path("Pictures/gone.png");
    // The setting is pointed at a path where no file was written. Removing the first picture would
    // not do alone: its address stays the same, so the image has no cause to read again. The
    // setting is accepted though the file is not there, and the tile stays marked.
    ASSERT_TRUE(model->setSetting("backgroundImage", QUrl::fromLocalFile(QString::fromStdString(other.string()))));
    settle(10);
    EXPECT_GT(loads->property("count").toInt(), 0);  // another picture is read
    EXPECT_EQ(marked(), "......#");
    EXPECT_FALSE(thumbnail->isVisible());
    EXPECT_TRUE(item("imagePlaceholder")->isVisible());
    EXPECT_TRUE(item("imageRow")->isVisible());
    EXPECT_TRUE(item("blurSlider")->isVisible());

    pressAccessibly(item("removeImageButton"));
    EXPECT_EQ(model->settings().background, BackgroundStyle::gradient(0));
    settle(10);
    EXPECT_EQ(marked(), "#......");
    EXPECT_FALSE(item("imageRow")->isVisible());
    EXPECT_FALSE(item("blurSlider")->isVisible());
    EXPECT_EQ(thumbnail->property("source").toUrl(), QUrl());
}

/// The dark palette of the editor's pictures.
QPalette darkPalette() {
    QPalette dark;
    // The first entry names the pair type, so the rest can be bare braces. setColor without a
    // group sets the colour for active, inactive and disabled alike, so disabled items get no
    // dimmer text from this palette.
    for (const auto& [role, colour] : {std::pair{QPalette::Window, QColor(0x2b, 0x2b, 0x2d)},
                                       {QPalette::WindowText, QColor(0xe8, 0xe8, 0xea)},
                                       {QPalette::Base, QColor(0x1e, 0x1e, 0x20)},
                                       {QPalette::AlternateBase, QColor(0x33, 0x33, 0x36)},
                                       {QPalette::Text, QColor(0xe8, 0xe8, 0xea)},
                                       {QPalette::Button, QColor(0x3c, 0x3c, 0x40)},
                                       {QPalette::ButtonText, QColor(0xe8, 0xe8, 0xea)},
                                       {QPalette::BrightText, QColor(Qt::white)},
                                       {QPalette::Light, QColor(0x4a, 0x4a, 0x4e)},
                                       {QPalette::Midlight, QColor(0x40, 0x40, 0x44)},
                                       {QPalette::Mid, QColor(0x30, 0x30, 0x33)},
                                       {QPalette::Dark, QColor(0x1a, 0x1a, 0x1c)},
                                       {QPalette::Shadow, QColor(0x0a, 0x0a, 0x0a)},
                                       {QPalette::Highlight, QColor(0x3d, 0x7b, 0xe0)},
                                       {QPalette::HighlightedText, QColor(Qt::white)},
                                       {QPalette::ToolTipBase, QColor(0x3c, 0x3c, 0x40)},
                                       {QPalette::ToolTipText, QColor(0xe8, 0xe8, 0xea)},
                                       {QPalette::PlaceholderText, QColor(0x90, 0x90, 0x94)}}) {
        dark.setColor(role, colour);
    }
    return dark;
}

/// A picture of the editor on the bundled demo recording, written to
/// $REELWRIGHT_SCREENSHOT_DIR when set (the README's pictures), else to the scratch folder.
/// The controls take their palette once per process, so the dark picture needs a process
/// of its own: REELWRIGHT_SCREENSHOT_THEME=dark.
TEST_F(EditorView, PictureOfTheEditorOnTheDemo) {
    const bool dark = qEnvironmentVariable("REELWRIGHT_SCREENSHOT_THEME") == "dark";
    if (dark) QGuiApplication::setPalette(darkPalette());
    // A copy: the editor keeps what it finds of the typing in the recording's folder.
    const fs::path demo = dir.path("Demo");
    fs::copy(fs::path(REELWRIGHT_SOURCE_DIR) / "demo", demo, fs::copy_options::recursive);
    open(demo);
    ASSERT_FALSE(model->segments().isEmpty());
    const QVariantMap first = model->segments()[0].toMap();
    // Halfway through the first zoom, so the picture shows the preview at a time the zoom covers.
    // The wait after it makes sure the player has a frame before the window is shown and grabbed.
    model->player()->seek((first["start"].toDouble() + first["end"].toDouble()) / 2);
    ASSERT_TRUE(runUntil([&] { return model->player()->currentFrame() != nullptr; }));

    show({1180, 760});
    settle(300);
    const QImage picture = window->grabWindow();
    ASSERT_EQ(picture.size(), QSize(1180, 760) * picture.devicePixelRatio());
    // The preview shows a composed frame: its centre is not the colour around it.
    QQuickItem* player = item("playerPicture");
    const QPointF centre = player->mapToScene({player->width() / 2, player->height() / 2});
    const QPointF outside = player->mapToScene({-8, player->height() / 2});
    EXPECT_NE(picture.pixel(centre.toPoint()), picture.pixel(outside.toPoint()));

    const QString folder = qEnvironmentVariableIsSet("REELWRIGHT_SCREENSHOT_DIR")
                               ? qEnvironmentVariable("REELWRIGHT_SCREENSHOT_DIR")
                               : QString::fromStdString(dir.path("pictures").string());
    QDir().mkpath(folder);
    // Scaled to three quarters: 1180 wide becomes 885. The conversion to RGB888 drops the alpha
    // channel, so the saved file is opaque.
    const QImage small = picture.scaledToWidth(picture.width() * 3 / 4, Qt::SmoothTransformation);
    EXPECT_TRUE(small.convertToFormat(QImage::Format_RGB888).save(folder + (dark ? "/editor-dark.png" : "/editor-light.png")));
}

}  // namespace
}  // namespace reelwright

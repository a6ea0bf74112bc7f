/*
 * Runs a real preview controller on small movies written to a scratch folder and watches what it
 * rebuilds, applies and shows. The fixture's composer factory logs every build and can be slowed
 * down or made to fail, which lets a test act while a composer is still being made. Tests change
 * the shared settings first, then call the controller, then run the event loop until the signal
 * counter or the build log shows the result. Each starts from openAndSettle or resets the counts
 * through it when it needs them at zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/PreviewController.h"
#include "app/QtTestApp.h"
#include "compose/ImageRender.h"
#include "media/MediaError.h"
#include "preview/PreviewSound.h"
#include "render/FollowedTyping.h"
#include "render/FrameSelector.h"
#include "support/MediaTestSupport.h"
#include "typing/TypingCache.h"
#include "typing/TypingScene.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;
using Clock = std::chrono::steady_clock;

/// A capture like the recorder's: a few pictures over `end` seconds.
RecordingSession writeRecording(const fs::path& movie, int width, int height, double end,
                                std::vector<ClickEvent> clicks = {}) {
    writeIndexedMovie(movie, width, height, {0, 1, 2, 3, 3.5}, MovieWriterSettings::capture(width, height), end);
    RecordingSession s;
    s.videoURL = movie;
    s.width = width;
    s.height = height;
    // The pointer starts near the bottom left corner and then visits each click. Clicks must be
    // given in time order and after 0, since their samples are appended as they come.
    s.cursor = {{0, 10, double(height - 10)}};
    for (const ClickEvent& c : clicks) s.cursor.push_back({c.t, c.x, c.y});
    // Moved only now, after the loop above has read the clicks.
    s.clicks = std::move(clicks);
    // An empty list of keys, which is not the same as leaving the optional unset.
    s.keys = std::vector<KeyEvent>{};
    return s;
}

class PreviewControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        guiApp();  // the controller itself needs no more than a QCoreApplication
        ASSERT_NE(QCoreApplication::instance(), nullptr);
    }

    PreviewControllerTest() {
        settings.motionBlur = false;
        controller.setComposerFactory([this](const RecordingSession& session, const RenderSettings& s,
                                             const CursorArt& cursor, double duration,
                                             std::span<const CameraPath::Typing> typing) {
            {
                // The lock ends before the delay below. Held through it, buildCount() would block
                // the test's thread until the composer was finished, and no test could act in the
                // middle of a build.
                std::lock_guard lock(mutex);
                // Logged before the delay and the failure, so an entry means a build has begun,
                // not that it succeeded.
                builds.push_back({Clock::now(), s.padding});
            }
            if (buildDelay.count() > 0) std::this_thread::sleep_for(buildDelay);
            if (s.padding == failingPadding) throw std::runtime_error("the backdrop broke");
            // A real composer with the controller's own preview width and blur samples, so canvas
            // sizes and pixels can be compared with what the engine shows.
            return std::make_shared<const FrameComposer>(session, s, cursor, duration,
                                                         PreviewController::previewWidth,
                                                         PreviewController::previewBlurSamples, typing);
        });
        QObject::connect(&controller, &PreviewController::previewApplied, [this] {
            ++applied;
            lastApplied = Clock::now();
        });
    }

    /// Opens and waits for the opening's own `previewApplied`, so counts start from zero.
    void openAndSettle(const RecordingSession& session, double duration) {
        // Read before open() so that a signal sent during the call counts as well as one sent
        // later.
        const int before = applied;
        controller.open(session, duration, CursorArt::fallback());
        ASSERT_TRUE(runUntil([&] { return applied > before; }));
        ASSERT_TRUE(controller.engine()->waitUntilSettled(10));
        // The opening's own composer and signal are wiped here, once the engine is at rest; from
        // now on every entry and count belongs to what the test does next.
        std::lock_guard lock(mutex);
        builds.clear();
        applied = 0;
    }

    /// Opens a 4 s recording (one click at 1 s) with the settings in force, paused at `time`.
    RecordingSession openPausedAt(double time) {
        const RecordingSession session = writeRecording(dir.path("a.mov"), 320, 200, 4, {{1.0, 100, 100}});
        openAndSettle(session, 4);
        controller.seek(time);
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(controller.engine()->waitUntilSettled(10));
        return session;
    }

    // Takes the lock because the factory may be adding a build on another thread at the same
    // moment.
    int buildCount() {
        std::lock_guard lock(mutex);
        return int(builds.size());
    }

    struct Build {
        // Taken as the factory is entered, so the debounce can be measured without the time the
        // composer takes.
        Clock::time_point when;
        double padding;
    };

    ScratchFolder dir;
    // The controller reads this through the callback it is constructed with, so a change has to be
    // in place before the call that should use it.
    RenderSettings settings;
    std::mutex mutex;
    std::vector<Build> builds;  // every composer the factory was asked for
    // Zero means no sleep. Tests that need to catch a build half way set it after the opening,
    // which then stays quick.
    std::chrono::milliseconds buildDelay{0};
    // Compared exactly with the padding of each build; -1 matches no padding used here, so nothing
    // fails until a test sets it.
    double failingPadding = -1;
    int applied = 0;
    Clock::time_point lastApplied;
    // Last: destroyed first, while everything its factory and signals touch still exists.
    PreviewController controller{[this] { return settings; }};
};

TEST_F(PreviewControllerTest, OpeningShowsTheCanvasSizeAndZoomSegmentsOfTheSettingsInForce) {
    struct Case {
        int width, height;
        QSize preview;
        std::vector<ClickEvent> clicks;
    };
    // 1280 wide at most; a recording narrower than 640 still gets a 640-wide canvas.
    const Case cases[] = {{2880, 1800, {1280, 848}, {{0.5, 40, 40}, {2.5, 2000, 1000}}},
                          {500, 300, {640, 410}, {{1.5, 200, 100}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const RecordingSession session =
            writeRecording(dir.path(std::to_string(c.width) + ".mov"), c.width, c.height, 4, c.clicks);
        int sizes = 0, segments = 0;
        const QMetaObject::Connection a =
            QObject::connect(&controller, &PreviewController::previewSizeChanged, [&] { ++sizes; });
        const QMetaObject::Connection b =
            QObject::connect(&controller, &PreviewController::segmentsChanged, [&] { ++segments; });
        openAndSettle(session, 4);
        // The controller outlives this pass of the loop, so the lambdas must go before the
        // counters they refer to; the next case's opening would otherwise write to dead variables.
        QObject::disconnect(a);
        QObject::disconnect(b);
        EXPECT_EQ(controller.previewSize(), c.preview);
        EXPECT_EQ(sizes, 1);
        EXPECT_EQ(segments, 1);
        // The expected zooms come from a camera path made directly from the same session, settings
        // and duration.
        const CameraPath path(session, settings, 4);
        // Without this, two empty lists would compare equal and prove nothing.
        ASSERT_FALSE(path.segments().empty());
        EXPECT_EQ(controller.segments(), path.segments());
        EXPECT_EQ(controller.segmentList().size(), qsizetype(path.segments().size()));
        EXPECT_DOUBLE_EQ(controller.duration(), 4);
        EXPECT_FALSE(controller.isPlaying());
    }
}

TEST_F(PreviewControllerTest, ChangesInQuickSuccessionRebuildOnceAfterTheLast) {
    openAndSettle(writeRecording(dir.path("a.mov"), 320, 200, 4), 4);
    Clock::time_point third;
    for (double padding : {0.1, 0.15, 0.2}) {
        settings.padding = padding;
        controller.schedulePreviewUpdate();
        // Overwritten on each pass, so after the loop it holds the time of the last call, from
        // which the debounce is measured.
        third = Clock::now();
        // The gap must stay shorter than the debounce time. If it were longer, 0.1 would be built
        // on its own before 0.15 was set, and the count below would be more than one.
        runFor(20);
    }
    ASSERT_TRUE(runUntil([&] { return applied > 0; }));
    runFor(200);  // room for a stray second rebuild
    EXPECT_EQ(applied, 1);
    ASSERT_EQ(buildCount(), 1);
    EXPECT_EQ(builds[0].padding, 0.2);
    EXPECT_GE(builds[0].when - third, std::chrono::milliseconds(PreviewController::debounceMilliseconds));
    EXPECT_GE(lastApplied - third, std::chrono::milliseconds(PreviewController::debounceMilliseconds));
    EXPECT_EQ(controller.engine()->composer()->settings().padding, 0.2);
}

// While a dragged handle changes the project, one rebuild is made at a time and the one after
// it takes the project as it is by then: changes in between are never all dropped.
TEST_F(PreviewControllerTest, PromptUpdatesFollowWithTheLatestOnceTheOneBeingMadeIsDone) {
    openAndSettle(writeRecording(dir.path("a.mov"), 320, 200, 4), 4);
    // Long enough for both of the later changes to arrive while the first composer is still being
    // made.
    buildDelay = std::chrono::milliseconds(100);
    settings.padding = 0.1;
    controller.updatePreviewPromptly();
    ASSERT_TRUE(runUntil([&] { return buildCount() == 1; }));
    // Neither call starts a build of its own. When the 0.1 build is done, the settings are read
    // again and hold 0.2, so 0.15 is never built and the total is two builds, both applied.
    for (double padding : {0.15, 0.2}) {
        settings.padding = padding;
        controller.updatePreviewPromptly();
    }
    ASSERT_TRUE(runUntil([&] { return applied == 2; }));
    runFor(300);  // room for a stray third
    ASSERT_EQ(buildCount(), 2);
    EXPECT_EQ(builds[0].padding, 0.1);
    EXPECT_EQ(builds[1].padding, 0.2);
    EXPECT_EQ(applied, 2);
    EXPECT_EQ(controller.engine()->composer()->settings().padding, 0.2);
}

TEST_F(PreviewControllerTest, AChangeWhileARebuildMakesItsComposerDropsThatRebuild) {
    openAndSettle(writeRecording(dir.path("a.mov"), 320, 200, 4), 4);
    // Keeps the 0.1 composer unfinished while the change to 0.3 is scheduled.
    buildDelay = std::chrono::milliseconds(200);
    settings.padding = 0.1;
    controller.schedulePreviewUpdate();
    ASSERT_TRUE(runUntil([&] { return buildCount() == 1; }));  // making its composer now
    settings.padding = 0.3;
    controller.schedulePreviewUpdate();
    ASSERT_TRUE(runUntil([&] { return applied > 0; }));
    runFor(300);  // the first one's composer is long done by now
    // Both composers were made, but only the later one was applied. This is where scheduled
    // updates differ from prompt ones, whose first build is applied even when newer changes are
    // waiting.
    EXPECT_EQ(buildCount(), 2);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(controller.engine()->composer()->settings().padding, 0.3);
}

TEST_F(PreviewControllerTest, PausedPlayerRedrawsItsTimeWithTheNewLook) {
    settings.padding = 0.05;
    const RecordingSession session = openPausedAt(3.2);
    const auto before = controller.currentFrame();
    ASSERT_TRUE(before);
    EXPECT_DOUBLE_EQ(before->time, 3.2);

    settings.padding = 0.2;
    controller.updatePreview();
    ASSERT_TRUE(runUntil([&] { return applied == 1; }));
    // The signal says the new composer is in place; the redrawn frame is ready only once the
    // engine has settled.
    ASSERT_TRUE(controller.engine()->waitUntilSettled(10));
    const auto after = controller.currentFrame();
    ASSERT_TRUE(after);
    EXPECT_DOUBLE_EQ(after->time, 3.2);
    EXPECT_DOUBLE_EQ(controller.currentTime(), 3.2);
    EXPECT_FALSE(controller.isPlaying());

    // Exactly what the composer for the new padding makes of the picture shown at 3.2 s.
    const auto composer = controller.engine()->composer();
    ASSERT_EQ(composer->settings().padding, 0.2);
    const IntRect canvas = composer->canvas();
    ASSERT_EQ(after->width, canvas.width);
    ASSERT_EQ(after->height, canvas.height);
    // The padding changes the canvas height, so an old frame left on show would be caught here.
    EXPECT_NE(after->height, before->height);
    EXPECT_EQ(controller.previewSize(), QSize(int(canvas.width), int(canvas.height)));
    // The expected picture is made apart from the engine, from a fresh reader of the same movie.
    // The recording's pictures start at 0, 1, 2, 3 and 3.5 s, so the one for 3.2 s is the fourth.
    MovieReader reader(session.videoURL);
    FrameSelector selector([&] { return reader.next(); });
    const Image expected = composer->frame(imageOf(*selector.at(3.2)), 3.2);
    std::vector<std::uint8_t> pixels(std::size_t(canvas.width * canvas.height * 4));
    renderBGRA(expected, canvas, pixels.data(), canvas.width * 4);
    // The engine may compose through 4:2:0 planes: colours agree closely, sharp edges
    // (the card's border, the pointer) lose some chroma detail.
    double total = 0;
    std::int64_t far = 0;
    for (std::int64_t y = 0; y < canvas.height; ++y)
        for (std::int64_t x = 0; x < canvas.width * 4; ++x) {
            // Each buffer is indexed by its own row length: the engine's rows are stride bytes
            // apart and may be padded, while the expected rows are packed at four bytes a pixel.
            const int d = std::abs(int(after->pixels.get()[y * after->stride + x]) -
                                   int(pixels[std::size_t(y * canvas.width * 4 + x)]));
            total += d;
            far += d > 8;
        }
    // Counts bytes, not pixels, to match the sums above. A canvas of 640 by 400 would have
    // 1,024,000 of them, so fewer than 10,240 could differ by more than 8, and the mean difference
    // must stay below one level.
    const double count = double(canvas.width * canvas.height * 4);
    EXPECT_LT(total / count, 1.0);
    EXPECT_LT(double(far) / count, 0.01);
}

TEST_F(PreviewControllerTest, AFrameRateChangePlaysAtTheNewRateFromWhereThePlayheadWas) {
    settings.fps = 60;
    openPausedAt(2.5);

    settings.fps = 30;
    controller.schedulePreviewUpdate();
    ASSERT_TRUE(runUntil([&] { return applied == 1; }));
    ASSERT_EQ(controller.engine()->fps(), 30);
    // The rate is new, but the paused frame has still to be drawn; the playhead is checked after
    // that.
    ASSERT_TRUE(controller.engine()->waitUntilSettled(10));
    EXPECT_DOUBLE_EQ(controller.currentTime(), 2.5);
    EXPECT_FALSE(controller.isPlaying());

    controller.play();
    ASSERT_TRUE(runUntil([&] {
        const auto f = controller.currentFrame();
        return f && f->index >= 0 && f->time > 2.7;
    }));
    controller.pause();
    const auto shown = controller.currentFrame();
    ASSERT_TRUE(shown);
    // A frame of the new rate has a whole number here: 82/30 s gives 82. One left over from 60 fps
    // could fall between, as 2.75 s does with 82.5.
    EXPECT_NEAR(shown->time * 30, std::round(shown->time * 30), 1e-9) << "a frame off the 1/30 s grid";

    // While playing, the new rate plays on from where the old one was.
    controller.play();
    // Read after play() and before the change, so a rebuild that jumped back to an earlier time
    // would fail the comparison below.
    const double before = controller.currentTime();
    settings.fps = 60;
    controller.schedulePreviewUpdate();
    ASSERT_TRUE(runUntil([&] { return applied == 2; }));
    EXPECT_EQ(controller.engine()->fps(), 60);
    EXPECT_TRUE(controller.isPlaying());
    EXPECT_GE(controller.currentTime(), before);
    controller.pause();
}

TEST_F(PreviewControllerTest, ARebuildForTheRecordingOpenBeforeAppliesNothing) {
    const RecordingSession a = writeRecording(dir.path("a.mov"), 320, 200, 4, {{0.5, 40, 40}});
    const RecordingSession b = writeRecording(dir.path("b.mov"), 500, 300, 4, {{2.0, 300, 200}, {3.0, 50, 50}});
    for (const bool debounced : {false, true}) {
        SCOPED_TRACE(debounced ? "scheduled" : "direct");
        // The second pass starts with the first pass's delay cleared, so opening A again isn't
        // slowed.
        buildDelay = {};
        settings.padding = 0.05;
        openAndSettle(a, 4);
        buildDelay = std::chrono::milliseconds(150);
        settings.padding = 0.25;
        if (debounced) controller.schedulePreviewUpdate();
        else controller.updatePreview();
        // Only now is A's rebuild certain to be under way. Opening B any sooner could cancel it
        // before it began, which is an easier case than the one tested.
        ASSERT_TRUE(runUntil([&] { return buildCount() == 1; }));  // A's composer in the making

        // B opens with 0.05 while A's unfinished composer carries 0.25, so the padding checked at
        // the end tells which of the two was applied.
        settings.padding = 0.05;
        buildDelay = {};
        // Called directly, since openAndSettle would clear the count that has to show exactly one
        // signal.
        controller.open(b, 4, CursorArt::fallback());
        // Taken straight after open() returns, which has B's zooms and size in place by then;
        // anything A's rebuild applied later would show as a difference.
        const std::vector<CameraPath::Segment> segments = controller.segments();
        const QSize size = controller.previewSize();
        // Well past the 150 ms delay, so A's composer is finished and its result has had time to
        // arrive.
        runFor(400);
        EXPECT_EQ(applied, 1);  // the opening's own
        EXPECT_EQ(controller.segments(), segments);
        EXPECT_EQ(controller.segments(), CameraPath(b, settings, 4).segments());
        EXPECT_EQ(controller.previewSize(), size);
        EXPECT_EQ(controller.engine()->composer()->session().videoURL, b.videoURL);
        EXPECT_EQ(controller.engine()->composer()->settings().padding, 0.05);
    }
}

TEST_F(PreviewControllerTest, AFailedRebuildKeepsTheLookAndSaysWhy) {
    openAndSettle(writeRecording(dir.path("a.mov"), 320, 200, 4, {{0.5, 40, 40}}), 4);
    // Kept to compare the pointer itself: after the failure the engine must hold this same
    // composer, not an equal one made again.
    const auto composer = controller.engine()->composer();
    const auto segments = controller.segments();
    const QSize size = controller.previewSize();

    // The factory compares with ==, which works because both values are the same literal.
    failingPadding = 0.3;
    settings.padding = 0.3;
    ::testing::internal::CaptureStderr();
    controller.updatePreview();
    // The build is logged before it throws, so this returns while the failure may still be on its
    // way; the wait after it gives the message time to be written before the capture ends.
    runUntil([&] { return buildCount() == 1; });
    runFor(200);
    // Only this line of the log: the audio output may say there is no device meanwhile.
    std::istringstream log(::testing::internal::GetCapturedStderr());
    std::vector<std::string> failures;
    for (std::string line; std::getline(log, line);)
        if (line.find("preview update failed") != std::string::npos) failures.push_back(line);
    EXPECT_EQ(failures, std::vector<std::string>{"Reelwright: preview update failed: the backdrop broke"});
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(controller.engine()->composer(), composer);
    EXPECT_EQ(controller.segments(), segments);
    EXPECT_EQ(controller.previewSize(), size);

    // The next good change applies as usual.
    settings.padding = 0.1;
    // A failed build must not block later ones, and 0.1 doesn't match failingPadding.
    controller.updatePreview();
    ASSERT_TRUE(runUntil([&] { return applied == 1; }));
    EXPECT_EQ(controller.engine()->composer()->settings().padding, 0.1);
}

TEST_F(PreviewControllerTest, PlayingAndPausingReachTheViewAsPropertyChanges) {
    openAndSettle(writeRecording(dir.path("a.mov"), 320, 200, 4), 4);
    int playingChanges = 0, frames = 0;
    QObject::connect(&controller, &PreviewController::playingChanged, [&] { ++playingChanges; });
    QObject::connect(&controller, &PreviewController::frameChanged, [&] { ++frames; });
    controller.togglePlay();
    // Several frames, not just one, so a single redraw on starting can't pass for playback.
    ASSERT_TRUE(runUntil([&] { return playingChanges == 1 && frames >= 3; }));
    EXPECT_TRUE(controller.isPlaying());
    EXPECT_GT(controller.currentTime(), 0);
    controller.togglePlay();
    ASSERT_TRUE(runUntil([&] { return playingChanges == 2; }));
    EXPECT_FALSE(controller.isPlaying());
    const double paused = controller.currentTime();
    // Long enough for a clock still running to move the time, which must stay exactly the same.
    runFor(100);
    EXPECT_EQ(controller.currentTime(), paused);
}

TEST_F(PreviewControllerTest, SoundSwitchesReachTheSoundWithoutARebuild) {
    openAndSettle(writeRecording(dir.path("a.mov"), 320, 200, 4), 4);
    struct Case {
        bool clicks, keys;
        float clickVolume, keyVolume;
    };
    // Each switch is turned off alone first, so volumes wired to the wrong switch would be caught:
    // with only clicks off, the key volume has to stay at 1. The last case turns both on again.
    for (const Case c : {Case{false, true, 0, 1}, Case{true, false, 1, 0}, Case{false, false, 0, 0},
                         Case{true, true, 1, 1}}) {
        settings.clickSounds = c.clicks;
        settings.keyboardSounds = c.keys;
        controller.updatePreviewAudio();
        EXPECT_EQ(controller.sound()->clickVolume(), c.clickVolume);
        EXPECT_EQ(controller.sound()->keyVolume(), c.keyVolume);
    }
    runFor(100);
    // The volumes were right as soon as each call returned, and the wait since then would have let
    // a rebuild begin and be counted.
    EXPECT_EQ(buildCount(), 0);
    EXPECT_EQ(applied, 0);
}

TEST_F(PreviewControllerTest, AMovieThatCantBeOpenedLeavesTheOpenRecordingAsItWas) {
    // Nothing open: the operations do nothing.
    controller.updatePreview();
    // With nothing open, this must not leave a timer behind that builds later, hence the wait
    // before the count.
    controller.schedulePreviewUpdate();
    controller.updatePreviewAudio();
    runFor(100);
    EXPECT_EQ(buildCount(), 0);
    EXPECT_FALSE(controller.isOpen());

    const RecordingSession a = writeRecording(dir.path("a.mov"), 320, 200, 4, {{0.5, 40, 40}});
    openAndSettle(a, 4);
    const QSize size = controller.previewSize();
    // Differs from the open recording only in its movie, so the failure can come from nothing
    // else.
    RecordingSession broken = a;
    broken.videoURL = dir.path("not-a-movie.mov");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // open() reads it.
    std::ofstream(broken.videoURL) << "not a movie";
    EXPECT_THROW(controller.open(broken, 4, CursorArt::fallback()), MediaError);
    // The exception leaves open() before anything of the old recording is replaced: it is still
    // open with its own composer and size.
    ASSERT_TRUE(controller.isOpen());
    EXPECT_EQ(controller.engine()->composer()->session().videoURL, a.videoURL);
    EXPECT_EQ(controller.previewSize(), size);

    controller.close();
    EXPECT_FALSE(controller.isOpen());
    EXPECT_TRUE(controller.segments().empty());
    EXPECT_TRUE(controller.previewSize().isEmpty());
    EXPECT_EQ(controller.currentFrame(), nullptr);
}

// Typing at the top left, the pointer parked at the bottom right: the preview first follows
// the pointer (no segment), then, once the background search has found the typing, the
// camera the export uses; a later opening reads it from the folder at once.
TEST_F(PreviewControllerTest, FollowingTypingSwitchesToTheExportsCameraOnceTheTypingIsFound) {
    const fs::path folder = dir.path("typed");
    fs::create_directories(folder);
    Scene scene;
    scene.duration = 4;
    RecordingSession session;
    session.keys = std::vector<KeyEvent>{};
    // Eight keys a quarter of a second apart, from 1.0 to 2.75 s. Each draws its mark 0.03 s later
    // and 8 further right, so the last one is at x 80 and appears at 2.78 s.
    for (int i = 0; i < 8; ++i) {
        const double press = 1.0 + 0.25 * i;
        session.keys->push_back({press, KeyKind::regular});
        const auto mark = glyph(24 + 8 * i, 20, press + 0.03);
        scene.marks.insert(scene.marks.end(), mark.begin(), mark.end());
    }
    writeScene(folder / "raw.mov", scene);
    session.videoURL = folder / "raw.mov";
    session.width = scene.width;
    session.height = scene.height;
    // Two equal samples keep the pointer still for the whole recording. With no clicks either, any
    // zoom found below has to come from the typing.
    session.cursor = {{0, 630, 350}, {4, 630, 350}};

    settings.followTyping = false;
    openAndSettle(session, 4);
    EXPECT_FALSE(controller.searchingTyping()) << "typing is looked for only when followed";
    EXPECT_TRUE(controller.segments().empty());

    settings.followTyping = true;
    controller.updatePreview();
    // True as soon as the call returns, before the event loop has run.
    EXPECT_TRUE(controller.searchingTyping());
    // Waits for both, as finding the typing and applying the camera that uses it are separate
    // steps; the segments alone are what the comparison below needs.
    ASSERT_TRUE(runUntil([&] { return controller.typingFound() && !controller.segments().empty(); }, 30000));
    EXPECT_FALSE(controller.searchingTyping());
    ASSERT_TRUE(fs::exists(folder / TypingCache::fileName));
    const std::vector<CameraPath::Typing> exported = FollowedTyping::of(session, folder);
    // Guards the comparisons that follow, which two empty lists would pass.
    ASSERT_FALSE(exported.empty());
    EXPECT_TRUE(std::ranges::equal(controller.typing(), exported));
    const CameraPath camera(session, settings, 4, exported);
    EXPECT_EQ(controller.segments(), camera.segments());
    // The frame's camera is the export's: zoomed in on the typed line, away from the pointer.
    ASSERT_TRUE(controller.engine()->waitUntilSettled(10));
    // 2.6 s lies within the typing, after the seventh key at 2.5 s, so the camera should be on the
    // line by then.
    const CameraState shown = controller.engine()->composer()->path().state(2.6);
    const CameraState expected = camera.state(2.6);
    EXPECT_DOUBLE_EQ(shown.centerX, expected.centerX);
    EXPECT_DOUBLE_EQ(shown.zoom, expected.zoom);
    EXPECT_GT(shown.zoom, 1.2);
    EXPECT_LT(shown.centerY, scene.height / 2.0);

    // Turned off, the camera is the pointer's again; the typing found stays known.
    settings.followTyping = false;
    controller.updatePreview();
    // Empty again because the pointer never clicks.
    ASSERT_TRUE(runUntil([&] { return controller.segments().empty(); }));
    EXPECT_TRUE(controller.typingFound());

    settings.followTyping = true;
    // A second controller knows nothing of the first one's search, so what it finds can come only
    // from the folder it is given.
    PreviewController again{[this] { return settings; }};
    again.open(session, 4, CursorArt::fallback(), folder);
    // Checked without running the event loop: the typing and its zooms must be there when open()
    // returns.
    EXPECT_TRUE(again.typingFound());
    EXPECT_FALSE(again.searchingTyping());
    EXPECT_EQ(again.segments(), camera.segments());
}

}  // namespace
}  // namespace reelwright

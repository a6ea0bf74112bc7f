/*
 * Tests screen capture end to end against a headless GNOME desktop that is started for the test
 * and thrown away afterwards. ScreenCastTest owns the desktop, a capture session and the stream
 * fed by it; the stream's callbacks copy what they get into Received, where the test thread waits
 * until the expected frames, cursors or end notice have come in. PortalTest adds the desktop
 * portal and a simulated pointer that clicks through its dialog while the session opens on a
 * second thread. Teardown runs against the order of creation, so the stream is gone before its
 * session and the desktop goes last.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "WaylandDesktop.h"
#include "capture/RecorderError.h"
#include "recording/RecordingFlow.h"
#include "wayland/PipeWireStream.h"
#include "wayland/PortalScreenRecorder.h"
#include "wayland/ScreenCastSession.h"

namespace reelwright {
namespace {

using testing::EnvironmentOverride;
using testing::RemoteInput;
using testing::WaylandDesktop;
using namespace std::chrono;

// The size of the virtual monitor and of the frames expected from it. PortalTest's click positions
// are measured on this size, so a change here moves the dialog's buttons away from them.
constexpr int monitorWidth = 640;
constexpr int monitorHeight = 480;

struct SeenFrame {
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    int red = 0, green = 0, blue = 0;  ///< the centre pixel
};

/// What a stream's callbacks delivered, for the test thread to wait on.
struct Received {
    // Guards the three lists below, which callbacks fill while the test thread reads them. It is
    // not recursive: code that holds it must not call waitUntil, which locks it again.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SeenFrame> frames;
    std::vector<PipeWireStream::Cursor> cursors;
    std::vector<std::string> ended;

    // The lambdas keep a bare pointer to this object, so it has to stay in place and outlive the
    // stream they are handed to.
    PipeWireStream::Callbacks callbacks() {
        PipeWireStream::Callbacks c;
        c.frame = [this](const PipeWireStream::Frame& f) {
            // Rows are stride bytes apart, which may be more than width times 4. For 640x480 with
            // a stride of 2560 the centre is row 240, column 320, at byte 240 * 2560 + 320 * 4 =
            // 615680.
            const std::uint8_t* p = f.pixels + (f.height / 2) * f.stride + (f.width / 2) * 4;
            SeenFrame seen{f.width, f.height, f.stride, f.rgbOrder ? p[0] : p[2], p[1],
                           f.rgbOrder ? p[2] : p[0]};
            std::lock_guard lock(mutex);
            frames.push_back(seen);
            changed.notify_all();
        };
        c.cursor = [this](const PipeWireStream::Cursor& cursor) {
            std::lock_guard lock(mutex);
            cursors.push_back(cursor);
            changed.notify_all();
        };
        c.ended = [this](const std::string& why) {
            std::lock_guard lock(mutex);
            ended.push_back(why);
            changed.notify_all();
        };
        return c;
    }

    // Returns true as soon as the condition holds and false if it still fails at the timeout. The
    // condition runs with the mutex held, so it may read the lists directly but must not lock. It
    // is tested once before any waiting, so something that arrived earlier counts too.
    template <typename Condition>
    bool waitUntil(Condition condition, duration<double> timeout = seconds(10)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return condition(); });
    }
};

class ScreenCastTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<std::string> missing = WaylandDesktop::missingPrograms();
        if (!missing.empty()) {
            std::string names;
            for (const std::string& m : missing) names += " " + m;
            GTEST_SKIP() << "A headless GNOME desktop needs programs that are not installed:" << names;
        }
        desktop = std::make_unique<WaylandDesktop>(monitorWidth, monitorHeight);
    }

    /// A compositor session and its stream, consumed into `received`.
    void startCapture() {
        ScreenCastSession::Options options;
        options.provider = ScreenCastSession::Provider::mutter;
        session = ScreenCastSession::open(options);
        stream = std::make_unique<PipeWireStream>(session->takePipeWireFd(), session->stream().node,
                                                  received.callbacks());
    }

    // Googletest calls this after a skipped or failed SetUp as well; resetting a null pointer does
    // nothing. The stream goes first so that no callback runs while the session and the compositor
    // are taken down.
    void TearDown() override {
        stream.reset();
        session.reset();
        desktop.reset();
    }

    std::unique_ptr<WaylandDesktop> desktop;
    Received received;
    std::unique_ptr<ScreenCastSession> session;
    std::unique_ptr<PipeWireStream> stream;
};

TEST_F(ScreenCastTest, CompositorSessionDeliversChangingFramesOfTheMonitor) {
    desktop->startAnimatedClient();
    startCapture();
    EXPECT_NE(session->stream().node, 0u);
    EXPECT_EQ(session->stream().width, monitorWidth);
    EXPECT_EQ(session->stream().height, monitorHeight);
    EXPECT_EQ(session->stream().x, 0);
    EXPECT_EQ(session->stream().y, 0);
    EXPECT_TRUE(session->cursorMetadata());
    EXPECT_EQ(session->takePipeWireFd(), -1);  // the default daemon

    // The client paints red with a blue level that changes every frame: several distinct
    // pictures of it show that frames keep coming and that the byte order is read right.
    std::set<int> blues;
    // The set is rebuilt from all frames at each wake-up, so a blue value counts once however
    // often it was seen: 7, 7, 8 make two pictures, and five are needed. The limits on red and
    // green leave out frames whose centre does not show the client's window.
    ASSERT_TRUE(received.waitUntil([&] {
        blues.clear();
        for (const SeenFrame& f : received.frames)
            if (f.red > 245 && f.green < 10) blues.insert(f.blue);
        return blues.size() >= 5;
    })) << received.frames.size() << " frames, " << blues.size() << " of the client's pictures; last centre "
        << (received.frames.empty() ? std::string("none")
                                    : std::to_string(received.frames.back().red) + "," +
                                          std::to_string(received.frames.back().green) + "," +
                                          std::to_string(received.frames.back().blue));

    std::lock_guard lock(received.mutex);
    for (const SeenFrame& f : received.frames) {
        EXPECT_EQ(f.width, monitorWidth);
        EXPECT_EQ(f.height, monitorHeight);
        EXPECT_GE(f.stride, monitorWidth * 4);
    }
    EXPECT_EQ(stream->width(), monitorWidth);
    EXPECT_EQ(stream->height(), monitorHeight);
    EXPECT_TRUE(received.ended.empty());
}

TEST_F(ScreenCastTest, PointerMotionArrivesAsCursorMetadata) {
    startCapture();
    RemoteInput pointer;
    struct Target {
        double x, y;
    };
    // The targets lie further apart than the tolerance of 2, so a position left over from one move
    // cannot pass for the next. For x = 320, values from 318 to 322 are accepted.
    for (const Target& target : {Target{100, 80}, Target{320, 240}, Target{630, 470}, Target{3, 2}}) {
        pointer.moveTo(target.x, target.y);
        EXPECT_TRUE(received.waitUntil([&] {
            return !received.cursors.empty() && received.cursors.back().visible &&
                   std::abs(received.cursors.back().x - target.x) <= 2 &&
                   std::abs(received.cursors.back().y - target.y) <= 2;
        })) << "pointer moved to " << target.x << "," << target.y << "; last cursor: "
            << (received.cursors.empty() ? std::string("none")
                                         : std::to_string(received.cursors.back().x) + "," +
                                               std::to_string(received.cursors.back().y));
    }

    // A pointer picture, when one came, is premultiplied B,G,R,A of a sane size. GNOME sends
    // it when the pointer's look changes, which may fall before the stream was ready: its
    // arrival is not guaranteed.
    received.waitUntil([&] {
        return std::any_of(received.cursors.begin(), received.cursors.end(),
                           [](const PipeWireStream::Cursor& c) { return !c.bitmap.empty(); });
    }, seconds(3));
    // Held to the end of the test: withPicture points into cursors, and a cursor arriving
    // meanwhile could make the vector move its elements.
    std::lock_guard lock(received.mutex);
    const PipeWireStream::Cursor* withPicture = nullptr;
    for (const auto& c : received.cursors)
        if (!c.bitmap.empty()) withPicture = &c;
    if (!withPicture) return;
    const auto& c = *withPicture;
    // A hard assertion, since the loop below reads four bytes per step and depends on the size
    // being a multiple of 4. A 24 by 24 picture needs 2304 bytes.
    ASSERT_EQ(c.bitmap.size(), std::size_t(c.bitmapWidth) * c.bitmapHeight * 4);
    EXPECT_GE(c.bitmapWidth, 8);
    EXPECT_LE(c.bitmapWidth, 1024);
    EXPECT_GE(c.hotX, 0);
    EXPECT_LT(c.hotX, c.bitmapWidth);
    EXPECT_GE(c.hotY, 0);
    EXPECT_LT(c.hotY, c.bitmapHeight);
    int opaque = 0, transparent = 0, overAlpha = 0;
    // Premultiplied colour is scaled by alpha, so at alpha 128 no channel can exceed 128; a pixel
    // with a byte of 200 there counts once in overAlpha.
    for (std::size_t i = 0; i < c.bitmap.size(); i += 4) {
        const int a = c.bitmap[i + 3];
        opaque += a == 255;
        transparent += a == 0;
        overAlpha += c.bitmap[i] > a || c.bitmap[i + 1] > a || c.bitmap[i + 2] > a;
    }
    EXPECT_GT(opaque, 0);
    EXPECT_GT(transparent, 0);
    EXPECT_EQ(overAlpha, 0) << "colour above alpha: not premultiplied";
}

TEST_F(ScreenCastTest, StreamEndsOnceWhenTheCompositorDies) {
    startCapture();
    ASSERT_TRUE(received.waitUntil([&] { return !received.frames.empty(); }));
    desktop->killCompositor();
    ASSERT_TRUE(received.waitUntil([&] { return !received.ended.empty(); }, seconds(5)));
    // A grace period in which a second end notice would show up; without it the count of 1 could
    // be read too early.
    std::this_thread::sleep_for(milliseconds(300));
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.ended.size(), 1u);
    EXPECT_FALSE(received.ended.front().empty());
}

TEST_F(ScreenCastTest, NoCallbackRunsAfterTheStreamIsDestroyed) {
    desktop->startAnimatedClient();
    // The callbacks refer to this and the other locals, which are declared before the consumer: if
    // an assertion leaves the test early, the consumer is destroyed first.
    std::atomic<bool> destroyed{false};
    std::atomic<int> late{0};
    ScreenCastSession::Options options;
    options.provider = ScreenCastSession::Provider::mutter;
    session = ScreenCastSession::open(options);
    std::atomic<int> frames{0};
    PipeWireStream::Callbacks callbacks;
    callbacks.frame = [&](const PipeWireStream::Frame&) {
        // A frame that starts while reset() is still running sees false here and is not late; the
        // flag goes up after reset() has returned.
        if (destroyed) ++late;
        ++frames;
        // A slow consumer: destruction very likely meets a callback in progress.
        std::this_thread::sleep_for(milliseconds(5));
    };
    callbacks.cursor = [&](const PipeWireStream::Cursor&) { late += destroyed ? 1 : 0; };
    callbacks.ended = [&](const std::string&) { ++late; };  // ending it ourselves is no failure
    auto consumer = std::make_unique<PipeWireStream>(-1, session->stream().node, callbacks);
    const auto deadline = steady_clock::now() + seconds(10);
    while (frames < 5 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_GE(frames, 5);
    consumer.reset();
    destroyed = true;
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(late, 0);
}

TEST_F(ScreenCastTest, OpeningWithoutItsServiceFailsWithTheBusText) {
    // The private bus has no desktop portal: "nothing to ask", not a refusal by the user.
    ScreenCastSession::Options portal;
    portal.provider = ScreenCastSession::Provider::portal;
    try {
        ScreenCastSession::open(portal);
        ADD_FAILURE() << "opened a portal session without a portal";
    } catch (const ScreenCastSession::Refused& e) {
        // Handlers are tried in order, so Refused stands ahead of the general std::runtime_error
        // and cannot be swallowed by it.
        ADD_FAILURE() << "missing portal taken for a refusal: " << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("portal"), std::string::npos) << e.what();
    }

    // The bus stays up while mutter is gone, so this is a missing service on a working connection;
    // the step after it takes away the bus as well.
    desktop->killCompositor();
    ScreenCastSession::Options mutter;
    mutter.provider = ScreenCastSession::Provider::mutter;
    EXPECT_THROW(ScreenCastSession::open(mutter), std::runtime_error);

    // A local override, undone when the test body ends and so before TearDown destroys the desktop
    // with its own overrides.
    EnvironmentOverride noBus;
    noBus.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (desktop->runtimeDir() / "no-bus").string());
    EXPECT_THROW(ScreenCastSession::open(mutter), std::runtime_error);
}

}  // namespace
}  // namespace reelwright

namespace reelwright {
namespace {

/// GNOME's portal, answered through its dialog the way a user would.
class PortalTest : public ScreenCastTest {
protected:
    void SetUp() override {
        ScreenCastTest::SetUp();
        // GTEST_SKIP in the base class returns from that function alone. Without this check the
        // code would go on to call startPortal through a null desktop.
        if (IsSkipped()) return;
        if (access("/usr/libexec/xdg-desktop-portal", X_OK) != 0 ||
            access("/usr/libexec/xdg-desktop-portal-gnome", X_OK) != 0)
            GTEST_SKIP() << "GNOME's desktop portal (xdg-desktop-portal-gnome) is not installed";
        desktop->startPortal();
        input = std::make_unique<RemoteInput>();
    }
    void TearDown() override {
        // Goes first because its destructor asks the running compositor to stop the remote
        // session.
        input.reset();
        ScreenCastTest::TearDown();
    }

    /// Opens a portal session on another thread while `answer` works the dialog, again and
    /// again until the answer lands (the dialog takes a moment to appear).
    std::unique_ptr<ScreenCastSession> openAnswering(const std::filesystem::path& tokenFile,
                                                     const std::function<void()>& answer) {
        ScreenCastSession::Options options;
        options.provider = ScreenCastSession::Provider::portal;
        options.restoreTokenFile = tokenFile;
        options.answerTimeout = 20;
        // Opening blocks until the dialog is answered, so it needs its own thread. The loop below
        // gives an answer after each 700 milliseconds without a result; with an empty answer it is
        // skipped and get() does the waiting.
        auto opening = std::async(std::launch::async, [options] { return ScreenCastSession::open(options); });
        while (answer && opening.wait_for(milliseconds(700)) != std::future_status::ready) answer();
        return opening.get();
    }

    // Where GNOME's dialog puts its parts on a 640x480 monitor.
    void chooseMonitorAndShare() {
        // Two clicks with a pause, so the dialog has time to take in the chosen row before Share
        // is pressed.
        input->click(320, 265);  // the monitor's row
        std::this_thread::sleep_for(milliseconds(200));
        input->click(533, 113);  // Share
    }
    void cancel() { input->click(110, 113); }

    std::unique_ptr<RemoteInput> input;
};

TEST_F(PortalTest, ApprovalIsRememberedAndTheStreamFlowsThroughThePortalsRemote) {
    const std::filesystem::path tokenFile = desktop->runtimeDir() / "config" / "reelwright" / "screencast-token";
    session = openAnswering(tokenFile, [&] { chooseMonitorAndShare(); });
    EXPECT_EQ(session->stream().width, monitorWidth);
    EXPECT_EQ(session->stream().height, monitorHeight);
    EXPECT_TRUE(session->cursorMetadata());  // GNOME offers metadata
    const int fd = session->takePipeWireFd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(session->takePipeWireFd(), -1);
    stream = std::make_unique<PipeWireStream>(fd, session->stream().node, received.callbacks());
    EXPECT_TRUE(received.waitUntil([&] { return !received.frames.empty(); }));

    ASSERT_TRUE(std::filesystem::exists(tokenFile));
    // Exactly mode 0600: the token lets a capture start without a dialog, so group and others get
    // no access.
    EXPECT_EQ(std::filesystem::status(tokenFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string firstToken;
    std::ifstream(tokenFile) >> firstToken;
    EXPECT_FALSE(firstToken.empty());
    // The first capture is closed completely, so the second session cannot lean on it and has to
    // be granted through the token.
    stream.reset();
    session.reset();

    // The token stands in for the dialog: nobody answers this time.
    session = openAnswering(tokenFile, nullptr);
    EXPECT_EQ(session->stream().width, monitorWidth);
    std::string secondToken;
    std::ifstream(tokenFile) >> secondToken;
    EXPECT_FALSE(secondToken.empty());
    // Counts entries beside the token file; a temporary file left over from rewriting it would
    // make this 1.
    std::size_t leftovers = 0;
    for (const auto& e : std::filesystem::directory_iterator(tokenFile.parent_path()))
        leftovers += e.path() != tokenFile;
    EXPECT_EQ(leftovers, 0u);
}

TEST_F(PortalTest, CancellingTheDialogIsARefusal) {
    try {
        openAnswering(desktop->runtimeDir() / "token", [&] { cancel(); });
        FAIL() << "opened a session the user cancelled";
    } catch (const ScreenCastSession::Refused& e) {
        EXPECT_NE(std::string(e.what()).find("cancelled"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(desktop->runtimeDir() / "token"));
}

TEST_F(PortalTest, ARefusedRecordingSaysHowToAllowItAndLeavesNoFolder) {
    // Through the recording flow, as the application records: the declined share is the
    // permission answer, so not even the recording's folder stays.
    RecordingFlow::Options options;
    options.backend = CaptureBackend::portal;
    options.restoreTokenFile = desktop->runtimeDir() / "token";
    RecordingFlow flow(options);
    const std::filesystem::path folder = desktop->runtimeDir() / "Recording";
    // The task refers to flow and folder by reference, which holds because the loop goes on until
    // start() has returned or thrown. get() then rethrows its exception on this thread.
    auto starting = std::async(std::launch::async, [&] { flow.start(folder); });
    while (starting.wait_for(milliseconds(700)) != std::future_status::ready) cancel();
    try {
        starting.get();
        FAIL() << "recorded although the user cancelled";
    } catch (const RecorderError& e) {
        EXPECT_EQ(e.kind(), RecorderError::Kind::permissionDenied);
        EXPECT_STREQ(e.what(), RecorderError::permissionText);
    }
    EXPECT_FALSE(flow.isRecording());
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace reelwright

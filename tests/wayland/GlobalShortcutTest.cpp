/*
 * Exercises GlobalShortcut over a real D-Bus connection, with a private bus daemon and a small
 * Python portal as child processes. Each test calls startPortal first, since that sets the bus
 * address later connections use, and picks how the portal behaves. The tests then make the portal
 * send presses and ask it what was bound and how many sessions were closed, so results are judged
 * from the portal's side too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "WaylandDesktop.h"
#include "capture/CaptureFixture.h"
#include "support/VirtualDisplay.h"
#include "wayland/DBusConnection.h"
#include "wayland/GlobalShortcut.h"
#include "wayland/PortalRequest.h"

namespace reelwright {
namespace {

using namespace std::chrono;
using capturetest::eventually;

/// A private session bus with a desktop portal that offers global shortcuts the way a KDE
/// desktop's does (`shortcuts_portal.py`): no desktop in Debian 12 that runs here offers
/// them, so the portal's side of the exchange is played by that small service.
class GlobalShortcutTest : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros need it. A failed one leaves just this helper, and
    // the test body goes on.
    void startPortal(const std::string& mode = {}) {
        // --nofork keeps the daemon itself as the child process, so the handle stands for the bus
        // and not for a launcher that has already exited.
        bus_ = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address"}, std::string(), true);
        const std::string address = readAddress(bus_->outputFd());
        ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
        // Has to come before the portal is started and the probe connects, as both find the bus
        // through the environment.
        environment_.set("DBUS_SESSION_BUS_ADDRESS", address);
        std::vector<std::string> argv{"/usr/bin/python3", REELWRIGHT_SOURCE_DIR "/tests/wayland/shortcuts_portal.py"};
        if (!mode.empty()) argv.push_back(mode);
        portal_ = std::make_unique<testsupport::ChildProcess>(argv);
        DBusConnection probe;
        const auto deadline = steady_clock::now() + seconds(20);
        // A started process is not yet a reachable service, so this polls until the name has an
        // owner, for 20 s at most.
        while (!probe.hasOwner(Portal::service)) {
            ASSERT_LT(steady_clock::now(), deadline) << "the portal did not appear";
            std::this_thread::sleep_for(milliseconds(20));
        }
    }

    // Blocks until a full line or the end of the output. A daemon that exits without printing
    // gives an empty string, which startPortal reports.
    static std::string readAddress(int fd) {
        std::string line;
        char c = 0;
        while (read(fd, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    /// Asks the portal to say the user pressed `shortcut`.
    void press(const std::string& shortcut) {
        DBusConnection bus;
        BusMessage call = bus.newCall(Portal::service, Portal::path, "org.reelwright.Test", "Press");
        Portal::append(call, "s", shortcut.c_str());
        bus.call(call);
    }

    /// Sessions the portal saw closed, and what was bound ("id=trigger").
    std::pair<std::uint32_t, std::string> portalState() {
        DBusConnection bus;
        BusMessage reply = bus.call(bus.newCall(Portal::service, Portal::path, "org.reelwright.Test", "State"));
        std::uint32_t closed = 0;
        const char* bound = nullptr;
        checkBus(sd_bus_message_read(reply.get(), "us", &closed, &bound), "State");
        // The text read from the reply belongs to the message, so it is copied into a string
        // before the reply goes.
        return {closed, bound ? bound : ""};
    }

    // Members are destroyed in reverse order, so the environment outlasts both child processes.
    testing::EnvironmentOverride environment_;
    std::unique_ptr<testsupport::ChildProcess> bus_;
    std::unique_ptr<testsupport::ChildProcess> portal_;  // after the bus: ends first
};

TEST_F(GlobalShortcutTest, ABoundShortcutReportsEachPressOfItsOwnUntilClosed) {
    startPortal();
    ASSERT_TRUE(GlobalShortcut::offered());
    // Atomic because the callback may run on another thread while this one polls the count.
    std::atomic<int> presses{0};
    auto shortcut = std::make_unique<GlobalShortcut>(GlobalShortcut::Options{}, [&] { ++presses; });
    EXPECT_EQ(portalState().second, "stop-recording=CTRL+SHIFT+R");
    press("stop-recording");
    EXPECT_TRUE(eventually([&] { return presses == 1; }));
    press("something-else");
    press("stop-recording");
    EXPECT_TRUE(eventually([&] { return presses == 2; }));
    // The wait above ends as soon as the count is 2, which a wrongly counted foreign press could
    // have caused. The pause gives a third count time to show.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(presses, 2) << "a press of another program's shortcut counted";

    shortcut.reset();
    EXPECT_EQ(portalState().first, 1u) << "the portal's session stayed open";
}

TEST_F(GlobalShortcutTest, ADeclinedBindingIsARefusalAndClosesItsSession) {
    startPortal("--decline");
    try {
        GlobalShortcut shortcut({}, [] {});
        FAIL() << "bound although the user declined";
    } catch (const Portal::Refused& e) {
        EXPECT_STREQ(e.what(), "The shortcut request was cancelled.");
    }
    // A constructor that throws gets no destructor call, so the session must have been closed on
    // the way out of the constructor.
    EXPECT_EQ(portalState().first, 1u);
}

TEST_F(GlobalShortcutTest, APortalWithoutGlobalShortcutsOffersNone) {
    startPortal("--without");
    EXPECT_FALSE(GlobalShortcut::offered());
    EXPECT_THROW(GlobalShortcut({}, [] {}), std::runtime_error);
}

}  // namespace
}  // namespace reelwright

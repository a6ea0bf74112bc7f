/*
 * Builds a private GNOME desktop in a temporary folder and sends pointer and keyboard input to it
 * over D-Bus. The constructor points the process environment at the folder, then starts message
 * bus, PipeWire, session manager and compositor in turn, waiting for the bus address, the socket
 * and the bus names where a later step depends on them. Processes are kept in start order and
 * ended from the back, and changed environment variables are put back in reverse. RemoteInput
 * needs a running compositor: it opens a remote-desktop session, ties a screen cast to it and
 * sends its events through that session.
 */
#include "WaylandDesktop.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace reelwright::testing {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// A name with a slash is tested as it stands, others against the PATH entries. For /usr/bin:/bin
// the loop takes characters 0 to 7, then 9 to 12, and stops when start reaches 14, past the length
// of 13.
bool onPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of zero. It runs on the calling thread and is not interrupted, so a slow condition can overrun
// the deadline.
bool waitFor(const auto& condition, duration<double> timeout) {
    const auto deadline = steady_clock::now() + timeout;
    while (!condition()) {
        if (steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

/// The first line a child writes to its standard output.
std::string readLine(int fd, duration<double> timeout) {
    std::string text;
    const auto deadline = steady_clock::now() + timeout;
    while (text.find('\n') == std::string::npos && steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
    }
    const std::size_t end = text.find('\n');
    // Without a newline the result is empty, even when part of a line came in; the constructor
    // takes that as a bus that did not start. Text after the newline is dropped.
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    if (!out) throw std::runtime_error("Cannot write " + file.string());
}

/// A bus of our own: no service activation, so nothing starts behind the test's back.
std::string busConfig(const fs::path& runtime) {
    // With unix:dir the daemon picks a socket name in the folder, which is why the address has to
    // be read from its output. The policy lets any client own any name, as mutter and the portal
    // programs must claim theirs.
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + runtime.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

/// GTK on Wayland: a full-screen window whose colour changes on every frame clock tick
/// (through style, since Debian's GTK bindings come without cairo's).
constexpr const char* animatedClient = R"(import gi
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gtk, Gdk
count = [0]
style = Gtk.CssProvider()
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), style,
                                         Gtk.STYLE_PROVIDER_PRIORITY_USER)
def tick(widget, clock):
    count[0] += 1
    style.load_from_data(b'window { background: rgb(255, 0, %d); }' % (count[0] % 256))
    return True
window = Gtk.Window()
window.add_tick_callback(tick)
window.connect('destroy', Gtk.main_quit)
window.fullscreen()
window.show_all()
Gtk.main()
)";

}  // namespace

// --- EnvironmentOverride ---------------------------------------------------------------

EnvironmentOverride::~EnvironmentOverride() {
    // Backwards, so a variable set twice ends up with its first saved value. If A was 1 and was
    // set to 2, then 3, the saved values are 1 and 2; going back writes 2, then 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
        else unsetenv(it->first.c_str());
    }
}

void EnvironmentOverride::set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before setenv, which may invalidate the pointer from getenv. nullopt
    // records that the variable was not set, so that it is removed later and not left empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
}

// --- WaylandDesktop ----------------------------------------------------------------------

std::vector<std::string> WaylandDesktop::missingPrograms() {
    std::vector<std::string> missing;
    for (const char* program : {"dbus-daemon", "pipewire", "wireplumber", "mutter"})
        if (!onPath(program)) missing.emplace_back(program);
    return missing;
}

WaylandDesktop::WaylandDesktop(int width, int height) : width_(width), height_(height) {
    std::string folder = "/tmp/rw-wayland-XXXXXX";
    if (!mkdtemp(folder.data())) throw std::runtime_error("Cannot create a runtime folder");
    runtime_ = folder;
    chmod(runtime_.c_str(), 0700);
    // Settings, caches and state stay in the private folder too.
    for (const char* sub : {"home", "config", "data", "state", "cache"}) fs::create_directory(runtime_ / sub);
    // Set before any program starts, and in the test process itself, whose own bus and PipeWire
    // clients must find the same private services.
    environment_.set("XDG_RUNTIME_DIR", runtime_.string());
    environment_.set("PIPEWIRE_RUNTIME_DIR", runtime_.string());
    environment_.set("HOME", (runtime_ / "home").string());
    environment_.set("XDG_CONFIG_HOME", (runtime_ / "config").string());
    environment_.set("XDG_DATA_HOME", (runtime_ / "data").string());
    environment_.set("XDG_STATE_HOME", (runtime_ / "state").string());
    environment_.set("XDG_CACHE_HOME", (runtime_ / "cache").string());
    environment_.set("WAYLAND_DISPLAY", "wayland-rw");
    // No dconf service on a private bus: settings in memory.
    environment_.set("GSETTINGS_BACKEND", "memory");
    environment_.set("NO_AT_BRIDGE", "1");
    environment_.set("GDK_BACKEND", "wayland");

    // When a constructor throws, the destructor does not run, so the handler at the end stops the
    // processes and removes the folder itself before passing the error on.
    try {
        writeFile(runtime_ / "bus.conf", busConfig(runtime_));
        auto& bus = processes_.emplace_back(std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" + (runtime_ / "bus.conf").string(),
                                     "--nofork", "--print-address"},
            std::string(), true));
        const std::string address = readLine(bus->outputFd(), seconds(10));
        if (address.empty()) throw std::runtime_error("dbus-daemon did not start");
        environment_.set("DBUS_SESSION_BUS_ADDRESS", address);

        processes_.push_back(std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{"pipewire"}));
        // The socket shows that PipeWire is up; the session manager and mutter are its clients and
        // come after it.
        if (!waitFor([&] { return fs::exists(runtime_ / "pipewire-0"); }, seconds(10)))
            throw std::runtime_error("pipewire did not start");
        // Without the session manager streams are never linked and stay paused.
        processes_.push_back(std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{"wireplumber"}));

        processes_.push_back(std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
            "mutter", "--headless", "--wayland", "--no-x11", "--wayland-display=wayland-rw",
            "--virtual-monitor", std::to_string(width) + "x" + std::to_string(height)}));
        // A borrowed pointer: processes_ keeps the ownership, and adding more processes later does
        // not move the object itself.
        compositor_ = processes_.back().get();

        // A started mutter is not yet a usable one. Both names are awaited because RemoteInput
        // calls both services as soon as it is built.
        DBusConnection probe;
        if (!waitFor([&] { return probe.hasOwner("org.gnome.Mutter.ScreenCast") &&
                                  probe.hasOwner("org.gnome.Mutter.RemoteDesktop"); },
                     seconds(20)))
            throw std::runtime_error("mutter's screen-cast API did not appear on the bus");
    } catch (...) {
        while (!processes_.empty()) processes_.pop_back();
        std::error_code ec;
        fs::remove_all(runtime_, ec);
        throw;
    }
}

// Newest first, so clients end before the compositor, and the bus, started first, ends last.
WaylandDesktop::~WaylandDesktop() {
    while (!processes_.empty()) processes_.pop_back();
    std::error_code ec;
    fs::remove_all(runtime_, ec);
}

void WaylandDesktop::killCompositor() {
    // SIGKILL cannot be handled, so mutter gets no chance to close its streams in order. Its entry
    // stays in processes_ for the destructor.
    kill(compositor_->pid(), SIGKILL);
    compositor_->wait(seconds(5));
}

void WaylandDesktop::startAnimatedClient() {
    writeFile(runtime_ / "animated.py", animatedClient);
    // Started last, so ended first.
    processes_.push_back(std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", (runtime_ / "animated.py").string()}));
}

void WaylandDesktop::startPortal() {
    // The portal picks its backend by this variable, so it is set before the programs start. If a
    // wait below throws, those already started stay in processes_ and end with the desktop.
    environment_.set("XDG_CURRENT_DESKTOP", "GNOME");
    // The store keeps remembered approvals (a restore token is only good with it).
    processes_.push_back(std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"/usr/libexec/xdg-permission-store"}));
    // The backend before the portal: the portal looks for it when it starts.
    processes_.push_back(std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"/usr/libexec/xdg-desktop-portal-gnome"}));
    DBusConnection probe;
    if (!waitFor([&] { return probe.hasOwner("org.freedesktop.impl.portal.PermissionStore"); }, seconds(20)))
        throw std::runtime_error("xdg-permission-store did not appear on the bus");
    if (!waitFor([&] { return probe.hasOwner("org.freedesktop.impl.portal.desktop.gnome"); }, seconds(20)))
        throw std::runtime_error("xdg-desktop-portal-gnome did not appear on the bus");
    processes_.push_back(std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"/usr/libexec/xdg-desktop-portal"}));
    if (!waitFor([&] { return probe.hasOwner("org.freedesktop.portal.Desktop"); }, seconds(20)))
        throw std::runtime_error("xdg-desktop-portal did not appear on the bus");
}

// --- RemoteInput -----------------------------------------------------------------------

namespace {

constexpr const char* remoteDesktopService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* remoteSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* screenCastService = "org.gnome.Mutter.ScreenCast";

// The path read from the message points into it, so it is returned as a string copy, which
// outlives the temporary reply the callers pass.
std::string readPath(const BusMessage& reply) {
    const char* path = nullptr;
    checkBus(sd_bus_message_read(reply.get(), "o", &path), "Malformed reply");
    return path;
}

}  // namespace

// The order matters: the screen cast is created with the id of the remote session, recording the
// monitor then yields the stream path, and Start comes last, when both are linked.
RemoteInput::RemoteInput() {
    remoteSession_ = readPath(bus_.call(bus_.newCall(remoteDesktopService, "/org/gnome/Mutter/RemoteDesktop",
                                                     "org.gnome.Mutter.RemoteDesktop", "CreateSession")));
    BusMessage id = bus_.property(remoteDesktopService, remoteSession_.c_str(), remoteSessionInterface,
                                  "SessionId", "s");
    const char* sessionId = nullptr;
    checkBus(sd_bus_message_read(id.get(), "s", &sessionId), "SessionId");

    // Absolute motion is given in the coordinates of a stream of the linked screen cast.
    BusMessage create = bus_.newCall(screenCastService, "/org/gnome/Mutter/ScreenCast",
                                     "org.gnome.Mutter.ScreenCast", "CreateSession");
    checkBus(sd_bus_message_append(create.get(), "a{sv}", 1, "remote-desktop-session-id", "s", sessionId),
             "CreateSession");
    const std::string castSession = readPath(bus_.call(create));
    BusMessage record = bus_.newCall(screenCastService, castSession.c_str(),
                                     "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor");
    checkBus(sd_bus_message_append(record.get(), "sa{sv}", "", 0), "RecordMonitor");
    streamPath_ = readPath(bus_.call(record));
    bus_.call(bus_.newCall(remoteDesktopService, remoteSession_.c_str(), remoteSessionInterface, "Start"));
}

RemoteInput::~RemoteInput() {
    // An exception leaving a destructor would end the program, so a Stop that fails is swallowed.
    try {
        bus_.call(bus_.newCall(remoteDesktopService, remoteSession_.c_str(), remoteSessionInterface, "Stop"), 2);
    } catch (const std::exception&) {
        // The compositor is gone.
    }
}

void RemoteInput::moveTo(double x, double y) {
    BusMessage m = bus_.newCall(remoteDesktopService, remoteSession_.c_str(), remoteSessionInterface,
                                "NotifyPointerMotionAbsolute");
    checkBus(sd_bus_message_append(m.get(), "sdd", streamPath_.c_str(), x, y), "NotifyPointerMotionAbsolute");
    bus_.call(m);
}

// Button events carry no position, so the pointer is moved first. The loop sends the press with 1,
// then the release with 0; without the release the button would stay held.
void RemoteInput::click(double x, double y) {
    moveTo(x, y);
    constexpr std::int32_t leftButton = 0x110;  // BTN_LEFT
    for (int pressed : {1, 0}) {
        BusMessage m = bus_.newCall(remoteDesktopService, remoteSession_.c_str(), remoteSessionInterface,
                                    "NotifyPointerButton");
        checkBus(sd_bus_message_append(m.get(), "ib", leftButton, pressed), "NotifyPointerButton");
        bus_.call(m);
    }
}

// The same press and release pair for a key. pressed is an int because sd-bus reads the argument
// for type b as one.
void RemoteInput::tap(std::uint32_t keysym) {
    for (int pressed : {1, 0}) {
        BusMessage m = bus_.newCall(remoteDesktopService, remoteSession_.c_str(), remoteSessionInterface,
                                    "NotifyKeyboardKeysym");
        checkBus(sd_bus_message_append(m.get(), "ub", keysym, pressed), "NotifyKeyboardKeysym");
        bus_.call(m);
    }
}

}  // namespace reelwright::testing

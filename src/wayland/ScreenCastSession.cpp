/*
 * Opens a one-monitor screen cast over the session bus by one of two routes and leaves the
 * PipeWire node id, with the monitor's place and size where known, in the base class. Each route
 * does its whole handshake in the constructor, so an object that exists has a started session, and
 * a failure midway ends what was opened before the exception goes on. The compositor route learns
 * its node from a signal after Start. The portal route goes through CreateSession, SelectSources,
 * Start and OpenPipeWireRemote in that order, the last three needing the handle from the first.
 * Destroying the object ends the session.
 */
#include "wayland/ScreenCastSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <utility>

#include "wayland/DBusConnection.h"
#include "wayland/PortalRequest.h"

namespace reelwright {

namespace {

namespace fs = std::filesystem;

// GNOME's compositor: no dialog, sessions live as long as our bus connection.
constexpr const char* mutterService = "org.gnome.Mutter.ScreenCast";
constexpr const char* mutterPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* mutterInterface = "org.gnome.Mutter.ScreenCast";
constexpr const char* mutterSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* mutterStreamInterface = "org.gnome.Mutter.ScreenCast.Stream";
constexpr std::uint32_t mutterCursorHidden = 0;
constexpr std::uint32_t mutterCursorMetadata = 2;
/// How long the compositor may take to announce its PipeWire node after Start.
constexpr double mutterStartTimeout = 10;

constexpr const char* portalInterface = "org.freedesktop.portal.ScreenCast";
// The portal's source types and cursor modes are bits, tested with `&` against the masks it
// advertises. They can't be exchanged with the compositor's values above: cursor metadata is 4
// here and 2 there, and hidden is 1 here and 0 there.
constexpr std::uint32_t portalMonitorSource = 1;
constexpr std::uint32_t portalCursorHidden = 1;
constexpr std::uint32_t portalCursorMetadata = 4;
/// Remember the approval until the user revokes it.
constexpr std::uint32_t portalPersistUntilRevoked = 2;
using Portal::append;
using Portal::closeContainer;
using Portal::openDictionary;
using Portal::readObjectPath;
constexpr const char* portalService = Portal::service;
constexpr const char* portalPath = Portal::path;
constexpr double portalQuickTimeout = Portal::quickTimeout;
constexpr double closeTimeout = Portal::closeTimeout;

// --- GNOME's compositor ------------------------------------------------------------

class MutterSession final : public ScreenCastSession {
public:
    // A destructor doesn't run for an object whose constructor threw, so the catch block ends the
    // session itself. When CreateSession already failed there is no path yet and `stop` does
    // nothing.
    explicit MutterSession(bool pointerMetadata) {
        cursorMetadata_ = pointerMetadata;
        try {
            BusMessage create = bus_.newCall(mutterService, mutterPath, mutterInterface, "CreateSession");
            openDictionary(create);
            closeContainer(create);
            sessionPath_ = readObjectPath(bus_.call(create));

            BusMessage record = bus_.newCall(mutterService, sessionPath_.c_str(),
                                             mutterSessionInterface, "RecordMonitor");
            append(record, "s", "");  // the primary monitor
            openDictionary(record);
            append(record, "{sv}", "cursor-mode", "u", cursorMetadata_ ? mutterCursorMetadata : mutterCursorHidden);
            closeContainer(record);
            const std::string streamPath = readObjectPath(bus_.call(record));

            // Subscribed before Start, because D-Bus doesn't repeat a signal for late subscribers
            // and this one may come as soon as the session starts. The callback writes to `node`
            // by reference, so `node` is declared first and outlives the subscription.
            std::optional<std::uint32_t> node;
            DBusConnection::Subscription added = bus_.subscribe(
                mutterService, streamPath.c_str(), mutterStreamInterface, "PipeWireStreamAdded",
                [&](sd_bus_message* m) {
                    std::uint32_t id = 0;
                    if (sd_bus_message_read(m, "u", &id) > 0) node = id;
                });
            bus_.call(bus_.newCall(mutterService, sessionPath_.c_str(), mutterSessionInterface, "Start"));
            // The reply to Start carries no node, so the bus is run until the callback has filled
            // it in. False means that the time ran out first.
            if (!bus_.runUntil([&] { return node.has_value(); }, mutterStartTimeout))
                throw std::runtime_error("The compositor started no screen-cast stream");
            stream_.node = *node;
            readParameters(streamPath);
        } catch (...) {
            stop();
            throw;
        }
    }

    ~MutterSession() override { stop(); }

    int takePipeWireFd() override { return -1; }

private:
    // Place and size are extras: a key that is absent leaves its zeros in `stream_`, and a bus
    // error leaves all four at zero. Other exceptions still reach the constructor and fail the
    // session.
    void readParameters(const std::string& streamPath) {
        try {
            BusMessage value = bus_.property(mutterService, streamPath.c_str(),
                                             mutterStreamInterface, "Parameters", "a{sv}");
            readDictionary(value.get(), [&](const std::string& key, sd_bus_message* m) {
                if (key == "position") readVariant(m, stream_.x, stream_.y);
                else if (key == "size") readVariant(m, stream_.width, stream_.height);
            });
        } catch (const BusError&) {
            // Older compositors lack the property: the stream's format still gives the size.
        }
    }

    // Called by the destructor and by the constructor's failure path, so nothing may escape from
    // it. An empty path means that there is no session to end, and clearing the path makes a
    // second call do nothing.
    void stop() noexcept {
        if (sessionPath_.empty()) return;
        try {
            bus_.call(bus_.newCall(mutterService, sessionPath_.c_str(), mutterSessionInterface, "Stop"),
                      closeTimeout);
        } catch (const std::exception&) {
            // The compositor is gone or already ended the session.
        }
        sessionPath_.clear();
    }

    DBusConnection bus_;
    std::string sessionPath_;
};

// --- The desktop portal ------------------------------------------------------------

std::string readTokenFile(const fs::path& file) {
    // An empty path, a missing file and an empty file all give an empty token, which `open` takes
    // as having none to offer. Reading with `>>` also drops the newline that `writeTokenFile` puts
    // after the token.
    if (file.empty()) return {};
    std::ifstream in(file);
    std::string token;
    in >> token;
    return token;
}

/// Replaces the file in one step (readers see the old or the new token, never half), readable
/// by the user only: the token grants screen access without asking.
void writeTokenFile(const fs::path& file, const std::string& token) {
    if (file.empty()) return;
    std::error_code ec;
    // The error is left aside here: if the folder really is missing, mkstemp fails next and its
    // error is the one reported.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    // The temporary file lies beside the target because rename can replace a file in one step only
    // within the same file system.
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        throw std::runtime_error("Cannot write " + file.string() + ": " + std::strerror(errno));
    const std::string text = token + "\n";
    // Mode, content and flush to disk must all succeed before the rename, or a crash could leave
    // an empty or cut file under the final name. A short write counts as a failure.
    const bool written = fchmod(fd, 0600) == 0 &&
                         write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         fsync(fd) == 0;
    // close may overwrite errno, so the cause of a failed write is kept first.
    const int saved = errno;
    close(fd);
    if (!written || rename(temporary.c_str(), file.c_str()) != 0) {
        // The write's error was saved above; a failed rename's is still in errno and has to be
        // read before unlink can change it.
        const int cause = written ? errno : saved;
        unlink(temporary.c_str());
        throw std::runtime_error("Cannot write " + file.string() + ": " + std::strerror(cause));
    }
}

// The portal's route. It keeps the session handle, needed to close the session, and the PipeWire
// descriptor until somebody takes it.
class PortalSession final : public ScreenCastSession {
public:
    explicit PortalSession(const Options& options) {
        try {
            open(options);
        } catch (...) {
            stop();
            throw;
        }
    }

    // Closes the descriptor only if nobody took it: `takePipeWireFd` leaves -1 behind, and from
    // then on the taker has to close it.
    ~PortalSession() override {
        stop();
        if (fd_ >= 0) close(fd_);
    }

    int takePipeWireFd() override { return std::exchange(fd_, -1); }

private:
    // Tells a portal that lacks the property, which gives `fallback`, from no portal at all, which
    // throws. An error without a D-Bus name counts as no portal. `open` relies on this: a version
    // of 0 means that a portal answered but has no screen cast, and becomes `Refused`.
    std::uint32_t portalProperty(const char* name, std::uint32_t fallback) {
        try {
            BusMessage value = bus_.property(portalService, portalPath, portalInterface, name, "u");
            std::uint32_t result = fallback;
            checkBus(sd_bus_message_read(value.get(), "u", &result), name);
            return result;
        } catch (const BusError& e) {
            if (e.name() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                e.name() == "org.freedesktop.DBus.Error.NameHasNoOwner" || e.name().empty())
                throw std::runtime_error("No desktop portal on the session bus: " +
                                         std::string(e.what()));
            return fallback;
        }
    }

    void open(const Options& options) {
        const std::uint32_t version = portalProperty("version", 0);
        if (version == 0 || !(portalProperty("AvailableSourceTypes", 0) & portalMonitorSource))
            throw Refused("The desktop offers no screen sharing.");
        // Cursor modes are asked for, and later sent, only from interface version 2 on. Below that
        // the mask stays 0, so `cursorMetadata_` ends up false whatever the options say.
        const std::uint32_t cursorModes = version >= 2 ? portalProperty("AvailableCursorModes", 0) : 0;
        cursorMetadata_ = options.pointerMetadata && (cursorModes & portalCursorMetadata) != 0;

        {
            // The request is made before its call because its token goes into the call's options,
            // and `answer` then sends the call and gives back the results. Each step has a scope
            // of its own, so one request is gone before the next is made.
            Portal::Request request(bus_, Portal::newToken(), "The screen share request");
            BusMessage call = bus_.newCall(portalService, portalPath, portalInterface, "CreateSession");
            openDictionary(call);
            append(call, "{sv}", "handle_token", "s", request.token().c_str());
            append(call, "{sv}", "session_handle_token", "s", Portal::newToken().c_str());
            closeContainer(call);
            BusMessage results = request.answer(call, portalQuickTimeout);
            readDictionary(results.get(), [&](const std::string& key, sd_bus_message* m) {
                if (key == "session_handle") readVariant(m, sessionHandle_);
            });
            if (sessionHandle_.empty()) throw std::runtime_error("The desktop portal opened no session");
        }
        {
            Portal::Request request(bus_, Portal::newToken(), "The screen share request");
            BusMessage call = bus_.newCall(portalService, portalPath, portalInterface, "SelectSources");
            append(call, "o", sessionHandle_.c_str());
            openDictionary(call);
            append(call, "{sv}", "handle_token", "s", request.token().c_str());
            append(call, "{sv}", "types", "u", portalMonitorSource);
            append(call, "{sv}", "multiple", "b", 0);
            if (version >= 2)
                append(call, "{sv}", "cursor_mode", "u",
                       cursorMetadata_ ? portalCursorMetadata : portalCursorHidden);
            // Asks to be remembered even when there is no token yet, so that a first session can
            // earn one. The token is sent only when the file held one.
            if (version >= 4 && !options.restoreTokenFile.empty()) {
                append(call, "{sv}", "persist_mode", "u", portalPersistUntilRevoked);
                const std::string token = readTokenFile(options.restoreTokenFile);
                if (!token.empty()) append(call, "{sv}", "restore_token", "s", token.c_str());
            }
            closeContainer(call);
            // This step and Start wait up to `answerTimeout`, 300 s by default, while
            // CreateSession has only the portal's quick timeout.
            request.answer(call, options.answerTimeout);
        }
        {
            Portal::Request request(bus_, Portal::newToken(), "The screen share request");
            BusMessage call = bus_.newCall(portalService, portalPath, portalInterface, "Start");
            append(call, "os", sessionHandle_.c_str(), "");
            openDictionary(call);
            append(call, "{sv}", "handle_token", "s", request.token().c_str());
            closeContainer(call);
            BusMessage results = request.answer(call, options.answerTimeout);
            bool haveStream = false;
            std::string restoreToken;
            readDictionary(results.get(), [&](const std::string& key, sd_bus_message* m) {
                if (key == "restore_token") readVariant(m, restoreToken);
                else if (key == "streams") haveStream = readFirstStream(m);
            });
            // A successful answer may still lack "streams" or hold an empty list; either way there
            // is no node to record.
            if (!haveStream) throw std::runtime_error("The desktop portal shared no screen");
            if (!options.restoreTokenFile.empty() && version >= 4) {
                if (!restoreToken.empty()) {
                    writeTokenFile(options.restoreTokenFile, restoreToken);
                } else {
                    // A used token is spent; without a new one the next session asks again.
                    std::error_code ec;
                    fs::remove(options.restoreTokenFile, ec);
                }
            }
        }
        // Opening the remote is a plain call whose reply holds the descriptor, so it needs no
        // request object and no handle token.
        BusMessage call = bus_.newCall(portalService, portalPath, portalInterface, "OpenPipeWireRemote");
        append(call, "o", sessionHandle_.c_str());
        openDictionary(call);
        closeContainer(call);
        BusMessage reply = bus_.call(call, portalQuickTimeout);
        int fd = -1;
        checkBus(sd_bus_message_read(reply.get(), "h", &fd), "OpenPipeWireRemote");
        // The message owns its descriptor; ours must outlive it.
        fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) throw std::runtime_error("Cannot take the PipeWire connection: " + std::string(std::strerror(errno)));
    }

    /// Reads the "streams" a(ua{sv}) at the message's position, keeping the first.
    bool readFirstStream(sd_bus_message* m) {
        checkBus(sd_bus_message_enter_container(m, 'v', "a(ua{sv})"), "Malformed streams");
        checkBus(sd_bus_message_enter_container(m, 'a', "(ua{sv})"), "Malformed streams");
        bool first = true;
        for (;;) {
            // Gives 0 at the end of the array and a positive number when a struct was entered;
            // negative results throw in `checkBus`.
            const int r = sd_bus_message_enter_container(m, 'r', "ua{sv}");
            checkBus(r, "Malformed streams");
            if (r == 0) break;
            ScreenCastStream s;
            checkBus(sd_bus_message_read(m, "u", &s.node), "Malformed streams");
            readDictionary(m, [&](const std::string& key, sd_bus_message* v) {
                if (key == "position") readVariant(v, s.x, s.y);
                else if (key == "size") readVariant(v, s.width, s.height);
            });
            checkBus(sd_bus_message_exit_container(m), "Malformed streams");
            // Later streams are still read to their end, though not kept, so that both containers
            // can be left and the caller's dictionary goes on at its next key.
            if (first) stream_ = s;
            first = false;
        }
        checkBus(sd_bus_message_exit_container(m), "Malformed streams");
        checkBus(sd_bus_message_exit_container(m), "Malformed streams");
        return !first;
    }

    // Used by the destructor and by the constructor's failure path, where the handle may still be
    // empty because no session was opened.
    void stop() noexcept {
        Portal::closeSession(bus_, sessionHandle_);
        sessionHandle_.clear();
    }

    DBusConnection bus_;
    std::string sessionHandle_;
    // -1 while no descriptor is held: before the last step of `open` and after it was taken.
    int fd_ = -1;
};

}  // namespace

// The compositor route gets only the pointer choice; the token file and the answer timeout matter
// to the portal alone. Either constructor blocks until its session has started, or throws.
std::unique_ptr<ScreenCastSession> ScreenCastSession::open(const Options& options) {
    if (options.provider == Provider::mutter) return std::make_unique<MutterSession>(options.pointerMetadata);
    return std::make_unique<PortalSession>(options);
}

}  // namespace reelwright

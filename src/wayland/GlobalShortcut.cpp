#include "wayland/GlobalShortcut.h"

#include <stdexcept>
#include <utility>

#include "wayland/PortalRequest.h"

namespace reelwright {

namespace {

constexpr const char* shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
/// How often the listening thread looks whether it should end.
constexpr double listenSlice = 0.2;

std::uint32_t shortcutsVersion(const DBusConnection& bus) {
    try {
        BusMessage value = bus.property(Portal::service, Portal::path, shortcutsInterface, "version", "u");
        std::uint32_t version = 0;
        checkBus(sd_bus_message_read(value.get(), "u", &version), "version");
        return version;
    } catch (const std::exception&) {
        return 0;  // no portal, or one without the interface
    }
}

}  // namespace

bool GlobalShortcut::offered() {
    try {
        return shortcutsVersion(DBusConnection()) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

GlobalShortcut::GlobalShortcut(Options options, std::function<void()> activated)
    : bus_(std::make_unique<DBusConnection>()), activated_(std::move(activated)) {
    if (shortcutsVersion(*bus_) == 0) throw std::runtime_error("The desktop offers no global shortcuts.");
    const char* subject = "The shortcut request";
    {
        Portal::Request request(*bus_, Portal::newToken(), subject);
        BusMessage call = bus_->newCall(Portal::service, Portal::path, shortcutsInterface, "CreateSession");
        Portal::openDictionary(call);
        Portal::append(call, "{sv}", "handle_token", "s", request.token().c_str());
        Portal::append(call, "{sv}", "session_handle_token", "s", Portal::newToken().c_str());
        Portal::closeContainer(call);
        BusMessage results = request.answer(call, Portal::quickTimeout);
        readDictionary(results.get(), [&](const std::string& key, sd_bus_message* m) {
            if (key == "session_handle") readVariant(m, sessionHandle_);
        });
        if (sessionHandle_.empty()) throw std::runtime_error("The desktop portal opened no shortcut session");
    }
    // Listening before binding: a press right after the desktop's confirmation still counts.
    activatedSignal_ = bus_->subscribe(
        Portal::service, Portal::path, shortcutsInterface, "Activated",
        [this, id = options.id](sd_bus_message* m) {
            const char* session = nullptr;
            const char* shortcut = nullptr;
            if (sd_bus_message_read(m, "os", &session, &shortcut) < 0) return;
            if (sessionHandle_ == session && id == shortcut && activated_) activated_();
        });
    try {
        Portal::Request request(*bus_, Portal::newToken(), subject);
        BusMessage call = bus_->newCall(Portal::service, Portal::path, shortcutsInterface, "BindShortcuts");
        Portal::append(call, "o", sessionHandle_.c_str());
        checkBus(sd_bus_message_open_container(call.get(), 'a', "(sa{sv})"), "Cannot build a bus message");
        checkBus(sd_bus_message_open_container(call.get(), 'r', "sa{sv}"), "Cannot build a bus message");
        Portal::append(call, "s", options.id.c_str());
        Portal::openDictionary(call);
        Portal::append(call, "{sv}", "description", "s", options.description.c_str());
        Portal::append(call, "{sv}", "preferred_trigger", "s", options.preferredTrigger.c_str());
        Portal::closeContainer(call);
        Portal::closeContainer(call);
        Portal::closeContainer(call);
        Portal::append(call, "s", "");  // no parent window a portal could place its dialog over
        Portal::openDictionary(call);
        Portal::append(call, "{sv}", "handle_token", "s", request.token().c_str());
        Portal::closeContainer(call);
        request.answer(call, options.answerTimeout);
    } catch (...) {
        activatedSignal_ = {};
        Portal::closeSession(*bus_, sessionHandle_);
        throw;
    }
    // From here on only this thread touches the connection, until the destructor joins it.
    listener_ = std::jthread([this](std::stop_token stop) {
        try {
            while (!stop.stop_requested()) bus_->runUntil([] { return false; }, listenSlice);
        } catch (const std::exception&) {
            // The bus went away: no more presses will come.
        }
    });
}

GlobalShortcut::~GlobalShortcut() {
    if (listener_.joinable()) {
        listener_.request_stop();
        listener_.join();
    }
    activatedSignal_ = {};
    Portal::closeSession(*bus_, sessionHandle_);
}

}  // namespace reelwright

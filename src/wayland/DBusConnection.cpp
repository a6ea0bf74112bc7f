#include "wayland/DBusConnection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "capture/HostClock.h"

namespace reelwright {

namespace {

std::uint64_t microseconds(double seconds) {
    return static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * 1e6));
}

/// Frees an sd_bus_error however the call that filled it returns.
struct ErrorHolder {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~ErrorHolder() { sd_bus_error_free(&error); }
    [[noreturn]] void raise(int result, const char* what) const {
        if (sd_bus_error_is_set(&error))
            throw BusError(error.name, std::string(what) + ": " +
                                           (error.message ? error.message : error.name));
        throw BusError({}, std::string(what) + ": " + std::strerror(-result));
    }
};

}  // namespace

void checkBus(int result, const char* what) {
    if (result < 0) throw BusError({}, std::string(what) + ": " + std::strerror(-result));
}

DBusConnection::Subscription::~Subscription() { sd_bus_slot_unref(slot_); }

DBusConnection::Subscription::Subscription(Subscription&& other) noexcept
    : slot_(other.slot_), handler_(std::move(other.handler_)) {
    other.slot_ = nullptr;
}

DBusConnection::Subscription& DBusConnection::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        sd_bus_slot_unref(slot_);
        slot_ = other.slot_;
        handler_ = std::move(other.handler_);
        other.slot_ = nullptr;
    }
    return *this;
}

DBusConnection::DBusConnection() {
    const int r = sd_bus_open_user(&bus_);
    if (r < 0) {
        bus_ = nullptr;
        throw BusError({}, std::string("Cannot connect to the session bus: ") + std::strerror(-r));
    }
}

DBusConnection::~DBusConnection() { sd_bus_flush_close_unref(bus_); }

std::string DBusConnection::uniqueName() const {
    const char* name = nullptr;
    checkBus(sd_bus_get_unique_name(bus_, &name), "Cannot read the bus name");
    return name;
}

BusMessage DBusConnection::newCall(const char* destination, const char* path,
                                   const char* interface, const char* member) const {
    sd_bus_message* m = nullptr;
    checkBus(sd_bus_message_new_method_call(bus_, &m, destination, path, interface, member),
             member);
    return BusMessage(m);
}

BusMessage DBusConnection::call(const BusMessage& message, double timeout) const {
    ErrorHolder error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus_, message.get(), microseconds(timeout), &error.error, &reply);
    if (r < 0) error.raise(r, sd_bus_message_get_member(message.get()));
    return BusMessage(reply);
}

BusMessage DBusConnection::property(const char* destination, const char* path,
                                    const char* interface, const char* name,
                                    const char* type) const {
    ErrorHolder error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_get_property(bus_, destination, path, interface, name, &error.error,
                                      &reply, type);
    if (r < 0) error.raise(r, name);
    return BusMessage(reply);
}

bool DBusConnection::hasOwner(const char* name) const {
    BusMessage m = newCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner");
    checkBus(sd_bus_message_append(m.get(), "s", name), "NameHasOwner");
    BusMessage reply = call(m, 5);
    int owned = 0;
    checkBus(sd_bus_message_read(reply.get(), "b", &owned), "NameHasOwner");
    return owned != 0;
}

DBusConnection::Subscription DBusConnection::subscribe(const char* sender, const char* path,
                                                       const char* interface, const char* member,
                                                       std::function<void(sd_bus_message*)> handler) {
    Subscription s;
    s.handler_ = std::make_unique<std::function<void(sd_bus_message*)>>(std::move(handler));
    auto trampoline = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        (*static_cast<std::function<void(sd_bus_message*)>*>(userdata))(m);
        return 0;
    };
    checkBus(sd_bus_match_signal(bus_, &s.slot_, sender, path, interface, member, trampoline,
                                 s.handler_.get()),
             "Cannot subscribe to a bus signal");
    return s;
}

void readDictionary(sd_bus_message* m,
                    const std::function<void(const std::string& key, sd_bus_message* m)>& entry) {
    checkBus(sd_bus_message_enter_container(m, 'a', "{sv}"), "Malformed dictionary");
    for (;;) {
        const int r = sd_bus_message_enter_container(m, 'e', "sv");
        checkBus(r, "Malformed dictionary");
        if (r == 0) break;
        const char* key = nullptr;
        checkBus(sd_bus_message_read(m, "s", &key), "Malformed dictionary");
        entry(key, m);
        char type = 0;
        if (sd_bus_message_peek_type(m, &type, nullptr) > 0 && type == 'v')
            checkBus(sd_bus_message_skip(m, "v"), "Malformed dictionary");
        checkBus(sd_bus_message_exit_container(m), "Malformed dictionary");
    }
    checkBus(sd_bus_message_exit_container(m), "Malformed dictionary");
}

namespace {

/// Enters the variant when it holds `type`.
bool enterVariant(sd_bus_message* m, const char* type) {
    char kind = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &kind, &contents) <= 0 || kind != 'v' || !contents ||
        std::strcmp(contents, type) != 0)
        return false;
    checkBus(sd_bus_message_enter_container(m, 'v', type), "Malformed variant");
    return true;
}

}  // namespace

bool readVariant(sd_bus_message* m, std::uint32_t& value) {
    if (!enterVariant(m, "u")) return false;
    checkBus(sd_bus_message_read(m, "u", &value), "Malformed variant");
    checkBus(sd_bus_message_exit_container(m), "Malformed variant");
    return true;
}

bool readVariant(sd_bus_message* m, std::string& value) {
    char kind = 0;
    const char* contents = nullptr;
    // Object paths come where strings are meant (the portal's session_handle).
    if (sd_bus_message_peek_type(m, &kind, &contents) <= 0 || kind != 'v' || !contents) return false;
    const char* type = std::strcmp(contents, "o") == 0 ? "o" : "s";
    if (!enterVariant(m, type)) return false;
    const char* text = nullptr;
    checkBus(sd_bus_message_read(m, type, &text), "Malformed variant");
    value = text ? text : "";
    checkBus(sd_bus_message_exit_container(m), "Malformed variant");
    return true;
}

bool readVariant(sd_bus_message* m, int& first, int& second) {
    if (!enterVariant(m, "(ii)")) return false;
    std::int32_t a = 0, b = 0;
    checkBus(sd_bus_message_read(m, "(ii)", &a, &b), "Malformed variant");
    checkBus(sd_bus_message_exit_container(m), "Malformed variant");
    first = a;
    second = b;
    return true;
}

bool DBusConnection::runUntil(const std::function<bool()>& done, double timeout) {
    const double deadline = HostClock::now() + timeout;
    for (;;) {
        if (done()) return true;
        const int r = sd_bus_process(bus_, nullptr);
        checkBus(r, "Lost the session bus");
        if (r > 0) continue;  // more may be queued
        if (done()) return true;
        const double left = deadline - HostClock::now();
        if (left <= 0) return false;
        checkBus(sd_bus_wait(bus_, microseconds(std::min(left, 0.5))), "Lost the session bus");
    }
}

}  // namespace reelwright

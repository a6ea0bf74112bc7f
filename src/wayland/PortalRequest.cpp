/*
 * Turns a portal's two-step reply, a request path first and a Response signal later, into one
 * blocking call. The Request constructor subscribes on the path it predicts, and answer() sends
 * the call and runs the bus until the signal handler has stored a code and message. Code 0 returns
 * the message; other codes and a timeout throw Refused.
 */
#include "wayland/PortalRequest.h"

#include <atomic>
#include <random>
#include <utility>

namespace reelwright::Portal {

std::string newToken() {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    // With salt 7 the first two tokens are reelwright_7_1 and reelwright_7_2; the atomic increment
    // keeps concurrent callers apart.
    return "reelwright_" + std::to_string(salt) + "_" + std::to_string(++counter);
}

void openDictionary(const BusMessage& m) {
    checkBus(sd_bus_message_open_container(m.get(), 'a', "{sv}"), "Cannot build a bus message");
}

void closeContainer(const BusMessage& m) {
    checkBus(sd_bus_message_close_container(m.get()), "Cannot build a bus message");
}

std::string readObjectPath(const BusMessage& reply) {
    const char* objectPath = nullptr;
    checkBus(sd_bus_message_read(reply.get(), "o", &objectPath), "Malformed reply");
    // The characters belong to the reply, which in answer() is a temporary, so they are copied out
    // here.
    return objectPath;
}

void closeSession(const DBusConnection& bus, const std::string& sessionHandle) noexcept {
    if (sessionHandle.empty()) return;
    try {
        bus.call(bus.newCall(service, sessionHandle.c_str(), sessionInterface, "Close"), closeTimeout);
    } catch (const std::exception&) {
    }
}

Request::Request(DBusConnection& bus, std::string token, std::string subject)
    : bus_(bus), token_(std::move(token)), subject_(std::move(subject)) {
    // A unique name such as ":1.42" becomes "1_42", since object paths allow neither colon nor
    // dot.
    std::string sender = bus.uniqueName().substr(1);
    for (char& c : sender)
        if (c == '.') c = '_';
    listen(std::string(path) + "/request/" + sender + "/" + token_);
}

BusMessage Request::answer(const BusMessage& call, double timeout) {
    const std::string handle = readObjectPath(bus_.call(call, quickTimeout));
    if (handle != path_) listen(handle);  // portals before 0.9 chose their own path
    if (!bus_.runUntil([&] { return response_ != nullptr; }, timeout)) {
        try {
            bus_.call(bus_.newCall(service, path_.c_str(), requestInterface, "Close"), closeTimeout);
        } catch (const std::exception&) {
        }
        throw Refused(subject_ + " got no answer in time.");
    }
    if (code_ == 1) throw Refused(subject_ + " was cancelled.");
    if (code_ != 0) throw Refused(subject_ + " was refused.");
    return std::move(response_);
}

void Request::listen(const std::string& requestPath) {
    path_ = requestPath;
    subscription_ = bus_.subscribe(service, path_.c_str(), requestInterface, "Response", [this](sd_bus_message* m) {
        // An unreadable code counts as 2, so answer() reports a refusal.
        std::uint32_t code = 2;
        if (sd_bus_message_read(m, "u", &code) < 0) code = 2;
        code_ = code;
        // The extra reference keeps the message alive after the handler; its read position is
        // already past the code.
        response_.reset(sd_bus_message_ref(m));
    });
}

}  // namespace reelwright::Portal

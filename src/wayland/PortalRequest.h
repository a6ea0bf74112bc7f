#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "wayland/DBusConnection.h"

/// What every desktop-portal interface shares: its bus names, request tokens, building
/// option dictionaries, and `PortalRequest`, one call the user may have to answer.
namespace reelwright::Portal {

inline constexpr const char* service = "org.freedesktop.portal.Desktop";
inline constexpr const char* path = "/org/freedesktop/portal/desktop";
inline constexpr const char* requestInterface = "org.freedesktop.portal.Request";
inline constexpr const char* sessionInterface = "org.freedesktop.portal.Session";
/// Answers to calls that need no user decision.
inline constexpr double quickTimeout = 25;
/// Closing must not hold up the application when the desktop is gone or stuck.
inline constexpr double closeTimeout = 2;

/// The user refused or cancelled a request, or it got no answer in time; `what()` says which.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A token unique to this process for request and session paths.
std::string newToken();

inline void append(const BusMessage& m, const char* types, auto... values) {
    checkBus(sd_bus_message_append(m.get(), types, values...), "Cannot build a bus message");
}
void openDictionary(const BusMessage& m);
void closeContainer(const BusMessage& m);
std::string readObjectPath(const BusMessage& reply);

/// Closes a portal session, quietly: the portal may be gone or the session closed already.
void closeSession(const DBusConnection& bus, const std::string& sessionHandle) noexcept;

/// One portal request. The portal answers with a Response signal on a path it derives from
/// our bus name and the token; we listen there before calling so no answer slips past.
class Request {
public:
    /// `subject` names the request in errors, e.g. "The screen share request".
    Request(DBusConnection& bus, std::string token, std::string subject);

    const std::string& token() const { return token_; }

    /// Sends the call (which returns the request's path) and waits up to `timeout` seconds
    /// for the answer; returns the message positioned at its results. Throws `Refused`.
    BusMessage answer(const BusMessage& call, double timeout);

private:
    void listen(const std::string& path);

    DBusConnection& bus_;
    std::string token_;
    std::string subject_;
    std::string path_;
    DBusConnection::Subscription subscription_;
    std::uint32_t code_ = 2;
    BusMessage response_;
};

}  // namespace reelwright::Portal

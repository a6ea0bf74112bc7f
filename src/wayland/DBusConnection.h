#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <systemd/sd-bus.h>

namespace reelwright {

struct BusMessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
/// A bus message that frees itself.
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageUnref>;

/// A failed bus operation: a method's error reply or a broken connection.
class BusError : public std::runtime_error {
public:
    BusError(const std::string& name, const std::string& text)
        : std::runtime_error(text), name_(name) {}
    /// The D-Bus error name (e.g. org.freedesktop.DBus.Error.ServiceUnknown); empty for
    /// errors of the connection itself.
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

/// A connection to the user's session bus through sd-bus, with the few operations a
/// screen-cast session needs: method calls, properties and signal subscriptions.
/// Not thread-safe.
class DBusConnection {
public:
    /// A signal subscription; the handler runs from `runUntil` while this lives.
    class Subscription {
    public:
        Subscription() = default;
        ~Subscription();
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;

    private:
        friend class DBusConnection;
        sd_bus_slot* slot_ = nullptr;
        std::unique_ptr<std::function<void(sd_bus_message*)>> handler_;
    };

    /// Connects to $DBUS_SESSION_BUS_ADDRESS (or the user's default session bus). Throws
    /// BusError when there is none.
    DBusConnection();
    ~DBusConnection();
    DBusConnection(const DBusConnection&) = delete;
    DBusConnection& operator=(const DBusConnection&) = delete;

    sd_bus* get() const { return bus_; }
    /// This connection's unique name, e.g. ":1.42".
    std::string uniqueName() const;

    /// A method call to fill with `sd_bus_message_append` before `call`.
    BusMessage newCall(const char* destination, const char* path, const char* interface,
                       const char* member) const;
    /// Sends a call and waits for its reply; throws BusError on an error reply or timeout.
    BusMessage call(const BusMessage& message, double timeout = 25) const;
    /// Reads a property; the reply is positioned at its value (`type` is its signature).
    BusMessage property(const char* destination, const char* path, const char* interface,
                        const char* name, const char* type) const;
    /// True when some connection owns the bus name.
    bool hasOwner(const char* name) const;

    /// Calls `handler` for each matching signal (null `sender`: any sender).
    Subscription subscribe(const char* sender, const char* path, const char* interface,
                           const char* member, std::function<void(sd_bus_message*)> handler);

    /// Dispatches incoming messages until `done()` holds or `timeout` seconds passed;
    /// false on timeout. Throws BusError when the connection breaks.
    bool runUntil(const std::function<bool()>& done, double timeout);

private:
    sd_bus* bus_ = nullptr;
};

/// Throws BusError for a negative sd-bus result, naming what failed.
void checkBus(int result, const char* what);

/// Walks the a{sv} dictionary at the message's position. `entry` gets each key with the
/// message positioned at its variant, and may read it with a `readVariant` function;
/// values it leaves are skipped.
void readDictionary(sd_bus_message* m,
                    const std::function<void(const std::string& key, sd_bus_message* m)>& entry);

/// Read the variant at the message's position when it holds the expected type; false
/// (and nothing read) otherwise.
bool readVariant(sd_bus_message* m, std::uint32_t& value);
bool readVariant(sd_bus_message* m, std::string& value);
bool readVariant(sd_bus_message* m, int& first, int& second);  ///< a "(ii)" pair

}  // namespace reelwright

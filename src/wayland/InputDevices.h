#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "model/RecordingSession.h"

namespace reelwright {

/// One press read from an input device: a left or right mouse button going down, or a key
/// going down (auto-repeats and releases are never reported). Which key it was is not kept,
/// only its class.
struct DevicePress {
    enum class Kind { click, key };
    double time = 0;  ///< host clock (`HostClock::now`), seconds
    Kind kind = Kind::click;
    KeyKind key = KeyKind::regular;  ///< meaningful for `Kind::key` only
};

/// Reads mouse clicks and key presses from the kernel's input devices
/// (`/dev/input/event*`), which on Wayland is the only place a program sees input aimed at
/// other programs. Reading them needs membership of the `input` group.
class InputDevices {
public:
    /// What the device folder allows this process.
    struct Access {
        int readable = 0;  ///< devices with buttons or keys this process may read
        int denied = 0;    ///< such devices it may not open
        bool granted() const { return readable > 0; }
    };

    /// Looks at the devices in `folder` without reading them. A device that cannot be
    /// opened is counted as denied unless sysfs shows it has no keys or buttons to report.
    static Access access(const std::filesystem::path& folder = "/dev/input");

    /// The class of a key by its Linux keycode (`KEY_*`): Enter and KP Enter are enter,
    /// Space is space, Backspace and Delete are delete, everything else regular.
    static KeyKind classify(std::uint16_t keycode);

    /// `onPress` is called on the reading thread, in the order each device reported its
    /// presses; it should return quickly.
    explicit InputDevices(std::function<void(const DevicePress&)> onPress);
    /// Stops reading and closes every device and stream.
    ~InputDevices();
    InputDevices(const InputDevices&) = delete;
    InputDevices& operator=(const InputDevices&) = delete;

    /// Opens every readable device with buttons or keys in `folder`, and the ones that
    /// appear there later, and reads them on a thread of its own until destroyed. Devices
    /// are never grabbed: the desktop still gets all input. A missing folder reads nothing.
    void start(const std::filesystem::path& folder = "/dev/input");

    /// Reads `struct input_event` records from `fd` (taken over) through the same decoding
    /// as a device: a pipe or file of recorded events in tests. Their times are taken as
    /// written (devices are asked for host-clock times; a stream cannot be). Reading ends at
    /// the end of the stream. May be called before or after `start`.
    void addStream(int fd);

private:
    struct Reader;
    std::unique_ptr<Reader> reader_;
};

}  // namespace reelwright

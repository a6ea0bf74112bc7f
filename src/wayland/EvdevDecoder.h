#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wayland/InputDevices.h"

namespace reelwright {

/// Turns the bytes of one evdev stream (a device, or a pipe or file of recorded
/// `struct input_event` records) into presses. One decoder per stream: it keeps a partial
/// record between reads and the state of the current frame.
///
/// Presses are handed out when their frame ends (SYN_REPORT), as the evdev protocol applies
/// a frame's changes together. After SYN_DROPPED (the kernel's buffer overflowed) everything
/// up to and including the next SYN_REPORT is dropped.
class EvdevDecoder {
public:
    /// Decodes `size` bytes, appending the presses of the frames they complete to `out`.
    void feed(const void* bytes, std::size_t size, std::vector<DevicePress>& out);

    /// Decodes one whole record.
    void decode(const input_event& event, std::vector<DevicePress>& out);

    /// Whether an EV_KEY code is a key of a keyboard (not a button of a mouse, touch
    /// surface, tablet or joystick).
    static bool isKeyboardKey(std::uint16_t code);

    /// Whether an EV_KEY code is one whose presses are reported: a keyboard key, or the left
    /// or right mouse button.
    static bool isReported(std::uint16_t code);

private:
    unsigned char partial_[sizeof(input_event)] = {};
    std::size_t partialSize_ = 0;
    std::vector<DevicePress> frame_;  // presses of the frame not yet ended
    bool dropping_ = false;           // after SYN_DROPPED, until the next SYN_REPORT
};

}  // namespace reelwright

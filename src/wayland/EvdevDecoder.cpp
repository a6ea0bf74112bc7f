#include "wayland/EvdevDecoder.h"

#include <algorithm>
#include <cstring>

namespace reelwright {

bool EvdevDecoder::isKeyboardKey(std::uint16_t code) {
    // The keyboard ranges: below the buttons, and KEY_OK up, less the gamepad buttons that
    // share that second range.
    if (code == KEY_RESERVED) return false;
    if (code < BTN_MISC) return true;
    if (code < KEY_OK || code > KEY_MAX) return false;
    if (code >= BTN_DPAD_UP && code <= BTN_DPAD_RIGHT) return false;
    if (code >= BTN_TRIGGER_HAPPY && code <= BTN_TRIGGER_HAPPY40) return false;
    return true;
}

bool EvdevDecoder::isReported(std::uint16_t code) {
    return code == BTN_LEFT || code == BTN_RIGHT || isKeyboardKey(code);
}

void EvdevDecoder::decode(const input_event& event, std::vector<DevicePress>& out) {
    if (event.type == EV_SYN) {
        if (event.code == SYN_DROPPED) {
            frame_.clear();
            dropping_ = true;
        } else if (event.code == SYN_REPORT) {
            if (!dropping_) out.insert(out.end(), frame_.begin(), frame_.end());
            frame_.clear();
            dropping_ = false;
        }
        return;
    }
    // Only the press itself counts: 0 is a release, 2 an auto-repeat.
    if (dropping_ || event.type != EV_KEY || event.value != 1) return;
    const double time = double(event.input_event_sec) + double(event.input_event_usec) * 1e-6;
    if (event.code == BTN_LEFT || event.code == BTN_RIGHT) {
        frame_.push_back({time, DevicePress::Kind::click, KeyKind::regular});
    } else if (isKeyboardKey(event.code)) {
        frame_.push_back({time, DevicePress::Kind::key, InputDevices::classify(event.code)});
    }
}

void EvdevDecoder::feed(const void* bytes, std::size_t size, std::vector<DevicePress>& out) {
    // Pipes may cut a record anywhere; devices never do.
    const auto* next = static_cast<const unsigned char*>(bytes);
    const auto* end = next + size;
    input_event event;
    if (partialSize_ > 0) {
        const std::size_t taken = std::min(sizeof event - partialSize_, size);
        std::memcpy(partial_ + partialSize_, next, taken);
        partialSize_ += taken;
        next += taken;
        if (partialSize_ < sizeof event) return;
        std::memcpy(&event, partial_, sizeof event);
        partialSize_ = 0;
        decode(event, out);
    }
    for (; std::size_t(end - next) >= sizeof event; next += sizeof event) {
        std::memcpy(&event, next, sizeof event);
        decode(event, out);
    }
    partialSize_ = std::size_t(end - next);
    std::memcpy(partial_, next, partialSize_);
}

}  // namespace reelwright

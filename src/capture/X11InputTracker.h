#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/InputTracker.h"

namespace reelwright {

/// Tracks input on X11: the pointer is sampled by a thread of its own on absolute
/// deadlines (no drift however long the recording); left and right button presses and key
/// presses come from XInput2 raw events on the root window. Input aimed at this program's
/// own windows is left out.
class X11InputTracker final : public InputTracker {
public:
    X11InputTracker();
    explicit X11InputTracker(Options options);
    ~X11InputTracker() override;

    /// Without XInput2 only the pointer is tracked. Throws `RecorderError::noDisplay` when
    /// there is no X server.
    void start() override;
    std::vector<RawEvent> stop() override;
    void setOwnWindows(OwnWindows own) override;
    /// True while XInput2 events are being received.
    bool listening() const override;
    std::size_t count(Kind kind) const override;
    std::vector<RawEvent> eventsFrom(std::size_t first) const override;

    /// Whether key presses can be tracked: on X11 no permission is needed, so this is true
    /// whenever the display has XInput2 2.2 or later.
    static bool isTrusted(const std::string& display = {});

    /// The class of a key by its keysym: Return and KP_Enter are enter, space is
    /// space, BackSpace, Delete and KP_Delete are delete, everything else regular.
    static KeyKind classify(std::uint32_t keysym);

private:
    struct Session;
    Options options_;
    std::unique_ptr<Session> session_;
    std::vector<RawEvent> events_;  // the list of the last stopped session
};

}  // namespace reelwright

#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/InputTracker.h"
#include "wayland/CursorFeed.h"

namespace reelwright {

/// Tracks input on a Wayland desktop, where no protocol shows a program the pointer, clicks
/// or keys aimed at others: the pointer is the screen cast's cursor metadata (`cursor`, fed
/// by the recorder), sampled 120 times a second on absolute deadlines by holding the latest
/// known position; clicks and keys come from the input devices when this user may read
/// them (membership of the `input` group). Without cursor metadata no `move` is recorded;
/// without the devices no click or key.
///
/// Input aimed at this program's own windows can't be told apart here: `setOwnWindows`
/// changes nothing.
class WaylandInputTracker final : public InputTracker {
public:
    WaylandInputTracker(Options options, std::shared_ptr<CursorFeed> cursor,
                        std::filesystem::path devices = "/dev/input");
    ~WaylandInputTracker() override;

    void start() override;
    std::vector<RawEvent> stop() override;
    void setOwnWindows(OwnWindows) override {}
    /// True while input devices are being read.
    bool listening() const override;
    std::size_t count(Kind kind) const override;
    std::vector<RawEvent> eventsFrom(std::size_t first) const override;

private:
    struct Session;
    Options options_;
    std::shared_ptr<CursorFeed> cursor_;
    std::filesystem::path devices_;
    std::unique_ptr<Session> session_;
    std::vector<RawEvent> events_;  // the list of the last stopped session
};

}  // namespace reelwright

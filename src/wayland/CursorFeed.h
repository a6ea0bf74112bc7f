#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/MonitorLayout.h"

namespace reelwright {

/// The pointer as a screen cast reports it, handed from the recorder (which reads the
/// stream's cursor metadata) to the tracker (which samples it 120 times a second): on
/// Wayland no other place tells a program where the pointer is. Thread-safe.
class CursorFeed {
public:
    /// The latest known pointer.
    struct Position {
        GlobalPoint point;  ///< global screen points, in the recorder's screen frame
        double time = 0;    ///< host clock when the stream reported it
    };

    /// A pointer picture the compositor sent: B,G,R,A premultiplied rows.
    struct Picture {
        int width = 0;
        int height = 0;
        int hotX = 0;
        int hotY = 0;
        std::vector<std::uint8_t> pixels;
    };

    void setAvailable(bool available) {
        std::lock_guard lock(mutex_);
        available_ = available;
        if (!available) position_.reset();
    }
    /// Whether the stream carries the pointer at all (the desktop may offer no metadata).
    bool available() const {
        std::lock_guard lock(mutex_);
        return available_;
    }

    void update(const Position& position) {
        std::lock_guard lock(mutex_);
        position_ = position;
        ++updates_;
    }
    std::optional<Position> latest() const {
        std::lock_guard lock(mutex_);
        return position_;
    }
    /// How many positions the stream has reported so far (its real rate, for figures).
    std::int64_t updates() const {
        std::lock_guard lock(mutex_);
        return updates_;
    }

    void setPicture(Picture picture) {
        std::lock_guard lock(mutex_);
        picture_ = std::move(picture);
    }
    std::optional<Picture> picture() const {
        std::lock_guard lock(mutex_);
        return picture_;
    }

private:
    mutable std::mutex mutex_;
    bool available_ = false;
    std::optional<Position> position_;
    std::int64_t updates_ = 0;
    std::optional<Picture> picture_;
};

}  // namespace reelwright

#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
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

    /// Forgets the pointer of an earlier recording: its position and pictures.
    void clear() {
        std::lock_guard lock(mutex_);
        position_.reset();
        pictures_.clear();
        changes_.clear();
    }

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
    /// Where a click or key press lands while no position is known: the monitor's centre,
    /// once the recorder knows its size. The camera then zooms on the middle of the screen
    /// at that moment instead of into a corner.
    void setFallback(GlobalPoint point) {
        std::lock_guard lock(mutex_);
        fallback_ = point;
    }
    GlobalPoint pointForPress() const {
        std::lock_guard lock(mutex_);
        return position_ ? position_->point : fallback_;
    }
    /// How many positions the stream has reported so far (its real rate, for figures).
    std::int64_t updates() const {
        std::lock_guard lock(mutex_);
        return updates_;
    }

    /// From `time` (host clock) on the pointer looks like this.
    struct PictureChange {
        double time = 0;
        std::shared_ptr<const Picture> picture;  ///< shared by every change to the same picture
    };
    /// At most this many different pictures are kept; later new ones are not (a pointer
    /// has a handful of shapes; an animated one would otherwise grow without end).
    static constexpr std::size_t maxPictures = 64;

    /// The compositor sent a pointer picture at `time`: a change unless it is the one in use.
    void setPicture(Picture picture, double time) {
        std::lock_guard lock(mutex_);
        const auto same = [&](const std::shared_ptr<const Picture>& p) {
            return p->width == picture.width && p->height == picture.height && p->hotX == picture.hotX &&
                   p->hotY == picture.hotY && p->pixels == picture.pixels;
        };
        if (!changes_.empty() && same(changes_.back().picture)) return;
        auto known = std::find_if(pictures_.begin(), pictures_.end(), same);
        if (known == pictures_.end()) {
            if (pictures_.size() >= maxPictures) return;
            pictures_.push_back(std::make_shared<const Picture>(std::move(picture)));
            known = pictures_.end() - 1;
        }
        changes_.push_back({time, *known});
    }
    /// The picture in use now, if the compositor sent any.
    std::shared_ptr<const Picture> picture() const {
        std::lock_guard lock(mutex_);
        return changes_.empty() ? nullptr : changes_.back().picture;
    }
    /// Every change of picture so far, in time order.
    std::vector<PictureChange> pictureChanges() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }

private:
    mutable std::mutex mutex_;
    bool available_ = false;
    std::optional<Position> position_;
    GlobalPoint fallback_;
    std::int64_t updates_ = 0;
    std::vector<std::shared_ptr<const Picture>> pictures_;
    std::vector<PictureChange> changes_;
};

}  // namespace reelwright

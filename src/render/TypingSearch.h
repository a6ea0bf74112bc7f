#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "camera/CameraPath.h"
#include "model/RecordingSession.h"

namespace reelwright {

/// Looks for the typing a recording's camera follows (`FollowedTyping::of`) on a thread of
/// its own, scheduled as idle work (`SCHED_IDLE`, inherited by the decoder's threads it
/// starts): the movie is read around every press, seconds for minutes of typing, and the
/// editor's playback must never wait for that. The result lands in the recording's folder
/// (`TypingCache`), so a recording is searched once.
///
/// Thread rules: made and destroyed on one thread; `done` runs once, on the search's own
/// thread, and never after the destructor returns. The destructor asks the search to stop
/// and waits for it (at most one decoded picture).
class TypingSearch {
public:
    /// The typing found, at recording times; empty when the movie couldn't be read.
    using Done = std::function<void(std::vector<CameraPath::Typing>)>;

    /// Starts searching `session` (copied), whose folder is `folder`. `done` is not called
    /// when the search is stopped first.
    TypingSearch(RecordingSession session, std::filesystem::path folder, Done done);
    ~TypingSearch();
    TypingSearch(const TypingSearch&) = delete;
    TypingSearch& operator=(const TypingSearch&) = delete;

private:
    std::jthread thread_;
};

}  // namespace reelwright

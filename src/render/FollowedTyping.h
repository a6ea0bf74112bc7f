#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "camera/CameraPath.h"
#include "model/RecordingSession.h"
#include "typing/TypingRun.h"

/// The typing an export's camera follows: the recording's typing spots (`TypingCache`, which
/// reads the movie once and keeps the result in the recording's folder), grouped into runs
/// (`TypingRuns::group`) and handed to the camera as its plain values. Times are the
/// recording's; an edited output moves them with `OutputTimeline`. Stateless; any thread.
namespace reelwright::FollowedTyping {

/// The runs as the camera takes them: one point per landed press, where the caret stood.
std::vector<CameraPath::Typing> forCamera(const std::vector<TypingRun>& runs);

/// The typing of the recording whose folder is `folder`; nothing without key presses. The
/// first call on a recording reads its movie around every press (seconds for minutes of
/// typing); later ones read "typing.json". Throws as `TypingDetector::detect` does.
std::vector<CameraPath::Typing> of(const RecordingSession& session, const std::filesystem::path& folder,
                                   std::stop_token stop = {});

/// The typing of the recording when its folder already holds it (a fresh "typing.json"),
/// read at once without the movie; nothing when it would have to be looked for. A recording
/// without key presses has none to look for: an empty list.
std::optional<std::vector<CameraPath::Typing>> cached(const RecordingSession& session,
                                                      const std::filesystem::path& folder);

}  // namespace reelwright::FollowedTyping

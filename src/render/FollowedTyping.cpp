/*
 * Turns a recording's typing spots into the point lists the camera follows. Both entry points
 * group the spots into runs and convert them the same way; they differ in whether the spots may be
 * searched for or must already be stored.
 */
#include "render/FollowedTyping.h"

#include "typing/TypingCache.h"

namespace reelwright::FollowedTyping {

std::vector<CameraPath::Typing> forCamera(const std::vector<TypingRun>& runs) {
    std::vector<CameraPath::Typing> typing;
    typing.reserve(runs.size());
    for (const TypingRun& run : runs) {
        CameraPath::Typing& followed = typing.emplace_back();
        followed.points.reserve(run.points.size());
        for (const TypingRun::Point& p : run.points) followed.points.push_back({p.t, p.x, p.y});
    }
    return typing;
}

std::vector<CameraPath::Typing> of(const RecordingSession& session, const std::filesystem::path& folder,
                                   std::stop_token stop) {
    // A recording without a keyboard track has nothing to find, and its movie need not be read.
    if (!session.keys || session.keys->empty()) return {};
    return forCamera(TypingRuns::group(TypingCache::spots(session, folder, {}, stop)));
}

std::optional<std::vector<CameraPath::Typing>> cached(const RecordingSession& session,
                                                      const std::filesystem::path& folder) {
    // An empty list means there is no typing to follow, while nullopt below means the stored spots
    // couldn't be had. This check also guards the dereference of the keys in the next step.
    if (!session.keys || session.keys->empty()) return std::vector<CameraPath::Typing>{};
    std::optional<std::vector<TypingSpot>> spots = TypingCache::load(folder, session.videoURL, *session.keys);
    if (!spots) return std::nullopt;
    return forCamera(TypingRuns::group(*spots));
}

}  // namespace reelwright::FollowedTyping

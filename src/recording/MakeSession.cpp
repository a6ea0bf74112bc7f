/*
 * Turns a finished capture's raw events into a recording session in the movie's own time and
 * pixels. One pass counts the events of each kind to size the lists, and a second converts each
 * event and appends it to the list for its kind.
 */
#include "recording/MakeSession.h"

namespace reelwright {

RecordingSession makeSession(const ScreenRecorder::Result& recorded, const ScreenRect& screenFrame,
                             const std::vector<InputTracker::RawEvent>& events) {
    RecordingSession session;
    session.videoURL = recorded.url;
    session.width = recorded.width;
    session.height = recorded.height;
    session.pixelsPerPoint = double(recorded.width) / screenFrame.width;
    session.keys.emplace();
    // Sized once: a long recording's lists would otherwise hold up to twice their samples.
    std::size_t counts[3] = {};
    // The kind's value is the index, so the array must have a slot for each kind the tracker can
    // report.
    for (const InputTracker::RawEvent& e : events) ++counts[std::size_t(e.kind)];
    session.cursor.reserve(counts[std::size_t(InputTracker::Kind::move)]);
    session.clicks.reserve(counts[std::size_t(InputTracker::Kind::click)]);
    session.keys->reserve(counts[std::size_t(InputTracker::Kind::key)]);
    const double p = session.pixelsPerPoint;
    const double top = screenFrame.y + screenFrame.height;
    for (const InputTracker::RawEvent& e : events) {
        const double t = e.time - recorded.firstFrameHostTime;
        const double x = (e.point.x - screenFrame.x) * p;
        // Global y grows upwards and movie y downwards, hence the subtraction from the top edge.
        // With a frame at y 0, 1080 high, and 2 pixels per point, a point at y 1000 lands at (1080
        // - 1000) * 2 = 160.
        const double y = (top - e.point.y) * p;
        switch (e.kind) {
        case InputTracker::Kind::move: session.cursor.push_back({t, x, y}); break;
        case InputTracker::Kind::click: session.clicks.push_back({t, x, y}); break;
        case InputTracker::Kind::key: session.keys->push_back({t, e.key}); break;
        }
    }
    return session;
}

}  // namespace reelwright

#include "camera/CameraPath.h"

#include <algorithm>
#include <cmath>

namespace reelwright {

namespace {

constexpr double leadIn = 0.35;
constexpr double mergeGap = 0.8;
constexpr double endGuard = 1.0;
constexpr double motionThresholdPoints = 12;
constexpr double followMargin = 0.3;
constexpr double pulseLength = 0.2;

struct Activity {
    double t;
    double x;
    double y;
};

struct Vec2 {
    double x;
    double y;
};

Vec2 between(const CursorSample& a, const CursorSample& b, double time) {
    const double f = b.t > a.t ? (time - a.t) / (b.t - a.t) : 1;
    return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
}

// `interpolate` for times that only grow: the simulation walks the samples forward
// instead of searching them at every step, which keeps it linear in the duration.
class PointerTrack {
public:
    PointerTrack(std::span<const CursorSample> sorted, Vec2 fallback) : samples_(sorted), fallback_(fallback) {}

    Vec2 at(double time) {
        if (samples_.empty()) return fallback_;
        if (samples_.front().t >= time) return {samples_.front().x, samples_.front().y};
        if (time >= samples_.back().t) return {samples_.back().x, samples_.back().y};
        while (samples_[next_].t <= time) ++next_;  // first sample strictly after the time
        return between(samples_[next_ - 1], samples_[next_], time);
    }

private:
    std::span<const CursorSample> samples_;
    Vec2 fallback_;
    std::size_t next_ = 1;
};

// Clicks first, then typing, then pointer travel: each time the pointer has moved more than
// the threshold away from where it last counted, that counts as one activity.
std::vector<Activity> activities(const RecordingSession& session, const RenderSettings& settings,
                                 std::span<const CursorSample> sorted, std::span<const CameraPath::Typing::Point> caret,
                                 double duration) {
    std::vector<Activity> events;
    events.reserve(session.clicks.size() + caret.size());
    for (const ClickEvent& click : session.clicks) events.push_back({click.t, click.x, click.y});
    // Typing is a deliberate act like a click: `clicksOnly` leaves out only pointer travel.
    for (const CameraPath::Typing::Point& point : caret) events.push_back({point.t, point.x, point.y});

    if (!settings.clicksOnly && sorted.size() >= 2) {
        const double threshold = motionThresholdPoints * session.pixelsPerPoint;
        Vec2 reference{sorted.front().x, sorted.front().y};
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            const CursorSample& sample = sorted[i];
            if (std::hypot(sample.x - reference.x, sample.y - reference.y) > threshold) {
                events.push_back({sample.t, sample.x, sample.y});
                reference = {sample.x, sample.y};
            }
        }
    }

    // The comparison form drops undefined times too.
    std::erase_if(events, [&](const Activity& e) { return !(e.t >= 0 && e.t < duration - endGuard); });
    std::stable_sort(events.begin(), events.end(), [](const Activity& a, const Activity& b) { return a.t < b.t; });
    return events;
}

std::vector<CameraPath::Segment> zoomSegments(std::span<const Activity> events, double idleTimeout) {
    std::vector<CameraPath::Segment> segments;
    for (const Activity& event : events) {
        const double start = std::max(event.t - leadIn, 0.0);
        const double end = event.t + idleTimeout;
        if (!segments.empty() && segments.back().end + mergeGap >= start) {
            segments.back().end = std::max(segments.back().end, end);
        } else {
            segments.push_back({start, end, event.x, event.y});
        }
    }
    return segments;
}

}  // namespace

namespace {

std::vector<CursorSample> sortedByTime(const RecordingSession& session) {
    std::vector<CursorSample> samples = session.cursor;
    std::stable_sort(samples.begin(), samples.end(),
                     [](const CursorSample& a, const CursorSample& b) { return a.t < b.t; });
    return samples;
}

// Every run's points in one list by time: the camera follows the latest landing, whichever run it is in.
std::vector<CameraPath::Typing::Point> caretPoints(std::span<const CameraPath::Typing> typing) {
    std::vector<CameraPath::Typing::Point> points;
    for (const CameraPath::Typing& run : typing) points.insert(points.end(), run.points.begin(), run.points.end());
    std::erase_if(points, [](const CameraPath::Typing::Point& p) {
        return !(std::isfinite(p.t) && std::isfinite(p.x) && std::isfinite(p.y));
    });
    std::stable_sort(points.begin(), points.end(),
                     [](const CameraPath::Typing::Point& a, const CameraPath::Typing::Point& b) { return a.t < b.t; });
    return points;
}

// Callers pass a movie's length; anything else gets the shortest path there is.
double usableDuration(double duration) { return std::isfinite(duration) && duration >= 0 ? duration : 0; }

// A crop is at most the recording; one of no size (or not a number) is no crop.
std::optional<CameraPath::Crop> usableCrop(std::optional<CameraPath::Crop> crop, double width, double height) {
    if (!crop || !(crop->width > 0) || !(crop->height > 0) || !(width > 0) || !(height > 0)) return std::nullopt;
    return CameraPath::Crop{std::min(crop->width, width), std::min(crop->height, height)};
}

// Moves `centre` (one axis) as little as needed for `lead` to lie within `reach` of it; the
// centre then moves with the lead, at its velocity, so the spring does not pull it back out.
void leash(double lead, double leadVelocity, double reach, double& centre, double& velocity) {
    if (lead > centre + reach) {
        centre = lead - reach;
        velocity = std::max(velocity, leadVelocity);
    } else if (lead < centre - reach) {
        centre = lead + reach;
        velocity = std::min(velocity, leadVelocity);
    }
}

}  // namespace

CameraPath::CameraPath(const RecordingSession& session, const RenderSettings& settings, double duration,
                       std::span<const Typing> typing, std::optional<Crop> crop)
    : width_(static_cast<double>(session.width)), height_(static_cast<double>(session.height)),
      crop_(usableCrop(crop, width_, height_)), viewWidth_(crop_ ? crop_->width : width_),
      viewHeight_(crop_ ? crop_->height : height_) {
    duration = usableDuration(duration);
    const std::vector<CursorSample> samples = sortedByTime(session);
    const std::vector<Typing::Point> caret = caretPoints(typing);
    segments_ = zoomSegments(activities(session, settings, samples, caret, duration), settings.idleTimeout);
    std::vector<Zoom> zooms;
    zooms.reserve(segments_.size());
    for (const Segment& s : segments_) zooms.push_back({s.start, s.end, settings.zoomLevel, s.focusX, s.focusY, true});
    simulate(session, samples, settings, duration, zooms, caret);
}

CameraPath::CameraPath(const RecordingSession& session, const RenderSettings& settings, double duration,
                       std::span<const Zoom> zooms, std::span<const Typing> typing, std::optional<Crop> crop)
    : width_(static_cast<double>(session.width)), height_(static_cast<double>(session.height)),
      crop_(usableCrop(crop, width_, height_)), viewWidth_(crop_ ? crop_->width : width_),
      viewHeight_(crop_ ? crop_->height : height_) {
    duration = usableDuration(duration);
    std::vector<Zoom> kept(zooms.begin(), zooms.end());
    // A level the springs can't take the logarithm of is no zoom at all.
    for (Zoom& zoom : kept)
        if (!(zoom.level >= 1)) zoom.level = 1;
    std::erase_if(kept, [](const Zoom& zoom) { return !(zoom.end > zoom.start); });
    std::stable_sort(kept.begin(), kept.end(), [](const Zoom& a, const Zoom& b) { return a.start < b.start; });
    for (const Zoom& zoom : kept) segments_.push_back({zoom.start, zoom.end, zoom.focusX, zoom.focusY});
    simulate(session, sortedByTime(session), settings, duration, kept, caretPoints(typing));
}

void CameraPath::simulate(const RecordingSession& session, std::span<const CursorSample> samples,
                          const RenderSettings& settings, double duration, std::span<const Zoom> zooms,
                          std::span<const Typing::Point> caret) {
    const Vec2 frameCentre{width_ * 0.5, height_ * 0.5};

    clickTimes_.reserve(session.clicks.size());
    for (const ClickEvent& click : session.clicks) clickTimes_.push_back(click.t);
    std::sort(clickTimes_.begin(), clickTimes_.end());

    const auto stateCount = static_cast<std::size_t>(duration / step) + 2;
    states_.reserve(stateCount);

    PointerTrack pointerTarget(samples, frameCentre);
    Vec2 pointer = pointerTarget.at(0);
    Vec2 pointerVelocity{0, 0};
    double logZoom = 0;
    double logZoomVelocity = 0;
    // A view within the screen, at zoom 1 or `zoom`, with `at` as near its centre as it fits.
    const auto within = [&](Vec2 at, double zoom) {
        const double hx = viewWidth_ / zoom * 0.5, hy = viewHeight_ / zoom * 0.5;
        return Vec2{std::min(std::max(at.x, hx), width_ - hx), std::min(std::max(at.y, hy), height_ - hy)};
    };
    // A crop opens on the pointer; the whole screen on its middle.
    Vec2 centre = crop_ ? within(pointer, 1) : frameCentre;
    Vec2 centreVelocity{0, 0};
    Vec2 target = centre;
    std::size_t segment = 0;
    bool outside = true;
    std::size_t lastEntered = 0;

    // The caret leads from a landing until the pointer moves past the threshold from where it
    // was then, a click comes, or the segment ends.
    const double pointerThreshold = motionThresholdPoints * session.pixelsPerPoint;
    std::size_t nextLanding = 0;
    std::size_t nextClick = 0;
    bool caretLeads = false;
    Vec2 caretAt{0, 0};
    Vec2 pointerAtLanding{0, 0};

    const double w = 40 * std::pow(0.2, settings.cursorSmoothing);
    const double stiffness = w * w;
    const double damping = 2 * w;

    for (std::size_t j = 0; j < stateCount; ++j) {
        const double t = static_cast<double>(j) * step;

        const Vec2 pointerGoal = pointerTarget.at(t);
        pointerVelocity.x += ((pointerGoal.x - pointer.x) * stiffness - damping * pointerVelocity.x) * step;
        pointerVelocity.y += ((pointerGoal.y - pointer.y) * stiffness - damping * pointerVelocity.y) * step;
        pointer.x += pointerVelocity.x * step;
        pointer.y += pointerVelocity.y * step;

        while (segment < zooms.size() && t > zooms[segment].end) ++segment;
        const bool active = segment < zooms.size() && !(t < zooms[segment].start);

        for (; nextClick < clickTimes_.size() && clickTimes_[nextClick] <= t; ++nextClick) caretLeads = false;
        for (; nextLanding < caret.size() && caret[nextLanding].t <= t; ++nextLanding) {
            caretAt = {caret[nextLanding].x, caret[nextLanding].y};
            pointerAtLanding = pointerGoal;
            caretLeads = true;
        }
        if (caretLeads && (!active || std::hypot(pointerGoal.x - pointerAtLanding.x,
                                                 pointerGoal.y - pointerAtLanding.y) > pointerThreshold))
            caretLeads = false;

        const Vec2 lead = caretLeads ? caretAt : pointer;
        double targetZoom = 1;
        if (!active) {
            outside = true;
            lastEntered = 0;
            if (!crop_) {
                target = frameCentre;
            } else {
                // Out of a zoom a crop follows the lead the way a zoom does, at zoom 1.
                const Vec2 margin{viewWidth_ * followMargin, viewHeight_ * followMargin};
                if (lead.x > target.x + margin.x) target.x = lead.x - margin.x;
                if (lead.x < target.x - margin.x) target.x = lead.x + margin.x;
                if (lead.y > target.y + margin.y) target.y = lead.y - margin.y;
                if (lead.y < target.y - margin.y) target.y = lead.y + margin.y;
                target = within(target, 1);
            }
        } else {
            const Zoom& current = zooms[segment];
            if (outside || lastEntered != segment) {
                target = {current.focusX, current.focusY};
                lastEntered = segment;
            }
            outside = false;

            const double zoom = current.level;
            const Vec2 view{viewWidth_ / zoom, viewHeight_ / zoom};
            const Vec2 margin{view.x * followMargin, view.y * followMargin};
            const Vec2 half{view.x * 0.5, view.y * 0.5};

            // Keep the pointer (or the caret while typing leads) inside the middle of the view,
            // moving only as far as needed.
            if (current.followPointer) {
                if (lead.x > target.x + margin.x) target.x = lead.x - margin.x;
                if (lead.x < target.x - margin.x) target.x = lead.x + margin.x;
                if (lead.y > target.y + margin.y) target.y = lead.y - margin.y;
                if (lead.y < target.y - margin.y) target.y = lead.y + margin.y;
            }

            target.x = std::max(target.x, half.x);
            if (target.x > width_ - half.x) target.x = width_ - half.x;
            target.y = std::max(target.y, half.y);
            if (target.y > height_ - half.y) target.y = height_ - half.y;

            targetZoom = zoom;
        }

        logZoomVelocity += ((std::log(targetZoom) - logZoom) * 36 + logZoomVelocity * -12) * step;
        logZoom += logZoomVelocity * step;

        centreVelocity.x += ((target.x - centre.x) * 20.25 + centreVelocity.x * -9) * step;
        centreVelocity.y += ((target.y - centre.y) * 20.25 + centreVelocity.y * -9) * step;
        centre.x += centreVelocity.x * step;
        centre.y += centreVelocity.y * step;

        if (crop_) {
            // However far the spring lags, the lead stays inside the view, off its edges.
            const double zoom = std::max(std::exp(logZoom), 1.0);
            const Vec2 reach{viewWidth_ / zoom * (0.5 - Crop::edge), viewHeight_ / zoom * (0.5 - Crop::edge)};
            const Vec2 leadVelocity = caretLeads ? Vec2{0, 0} : pointerVelocity;
            leash(lead.x, leadVelocity.x, reach.x, centre.x, centreVelocity.x);
            leash(lead.y, leadVelocity.y, reach.y, centre.y, centreVelocity.y);
        }

        states_.push_back({centre.x, centre.y, std::exp(logZoom), pointer.x, pointer.y});
    }
}

CameraState CameraPath::state(double time) const {
    const auto last = static_cast<double>(states_.size() - 1);
    double x = std::min(time / step, last);
    x = x >= 0 ? x : 0;  // also catches an undefined time
    const auto i = static_cast<std::size_t>(x);
    const std::size_t j = std::min(i + 1, states_.size() - 1);
    const double f = x - static_cast<double>(i);
    const CameraState& a = states_[i];
    const CameraState& b = states_[j];

    const double zoom = std::max(a.zoom + (b.zoom - a.zoom) * f, 1.0);
    const double halfWidth = viewWidth_ / zoom * 0.5;
    const double halfHeight = viewHeight_ / zoom * 0.5;
    const double centreX = std::min(std::max(a.centerX + (b.centerX - a.centerX) * f, halfWidth), width_ - halfWidth);
    const double centreY = std::min(std::max(a.centerY + (b.centerY - a.centerY) * f, halfHeight), height_ - halfHeight);
    return {centreX, centreY, zoom, a.cursorX + (b.cursorX - a.cursorX) * f, a.cursorY + (b.cursorY - a.cursorY) * f};
}

double CameraPath::clickPulse(double time) const {
    // The latest click at or before the time; the times are sorted.
    const auto after = std::upper_bound(clickTimes_.begin(), clickTimes_.end(), time);
    if (after == clickTimes_.begin()) return 0;
    const double since = time - *(after - 1);
    return since < pulseLength ? since / -pulseLength + 1 : 0;
}

std::optional<std::pair<double, double>> CameraPath::interpolate(std::span<const CursorSample> sorted, double time) {
    if (sorted.empty()) return std::nullopt;
    if (sorted.front().t >= time) return std::pair{sorted.front().x, sorted.front().y};
    if (time >= sorted.back().t) return std::pair{sorted.back().x, sorted.back().y};

    std::size_t lower = 0;
    std::size_t upper = sorted.size() - 1;
    while (lower < upper) {
        const std::size_t middle = (lower + upper) / 2;
        if (time >= sorted[middle].t) lower = middle + 1;
        else upper = middle;
    }
    const Vec2 position = between(sorted[lower - 1], sorted[lower], time);
    return std::pair{position.x, position.y};
}

}  // namespace reelwright

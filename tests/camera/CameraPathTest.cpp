#include "camera/CameraPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstdint>
#include <cstring>
#include <limits>

namespace reelwright {
namespace {

namespace fs = std::filesystem;

RecordingSession recording(std::int64_t width = 1920, std::int64_t height = 1080, double pixelsPerPoint = 1) {
    RecordingSession session;
    session.videoURL = "/tmp/raw.mov";
    session.width = width;
    session.height = height;
    session.pixelsPerPoint = pixelsPerPoint;
    return session;
}

RecordingSession withClicks(std::initializer_list<double> times) {
    RecordingSession session = recording();
    for (double t : times) session.clicks.push_back({t, 300 + t, 200 + t});
    return session;
}

using Segment = CameraPath::Segment;

TEST(CameraPath, SegmentsFromClicks) {
    struct Case {
        std::initializer_list<double> clicks;
        double duration;
        std::vector<std::pair<double, double>> spans;
    };
    const Case cases[] = {
        {{2.0}, 10, {{1.65, 3.5}}},
        {{2.0, 4.0}, 10, {{1.65, 5.5}}},               // 3.65 <= 3.5 + 0.8: merged
        {{2.0, 5.0}, 10, {{1.65, 3.5}, {4.65, 6.5}}},  // 4.65 > 4.3: separate
        {{0.2}, 10, {{0.0, 1.7}}},                     // lead-in cut at zero
        {{-0.1}, 10, {}},
        {{8.99}, 10, {{8.64, 10.49}}},
        {{9.0}, 10, {}},                               // the last second opens nothing
        {{0.1, 0.5}, 0.9, {}},                         // shorter than a second: nothing at all
        {{4.0, 2.0}, 10, {{1.65, 5.5}}},               // sorted by time before merging
    };
    for (const Case& c : cases) {
        const CameraPath path(withClicks(c.clicks), RenderSettings{}, c.duration);
        ASSERT_EQ(path.segments().size(), c.spans.size()) << "first click " << *c.clicks.begin();
        for (std::size_t i = 0; i < c.spans.size(); ++i) {
            EXPECT_NEAR(path.segments()[i].start, c.spans[i].first, 1e-12);
            EXPECT_NEAR(path.segments()[i].end, c.spans[i].second, 1e-12);
        }
    }
    // A merged segment keeps the focus of the activity that opened it.
    const CameraPath merged(withClicks({2.0, 4.0}), RenderSettings{}, 10);
    EXPECT_EQ(merged.segments()[0].focusX, 302.0);
    EXPECT_EQ(merged.segments()[0].focusY, 202.0);
}

TEST(CameraPath, PointerTravelCountsOnceItPassesTheThreshold) {
    RecordingSession session = recording(1920, 1080, 2);
    // 24 pixels at 2 pixels per point is not beyond 12 points; 24.1 is, and becomes the
    // new reference, from which 48.1 is again only 24 away.
    session.cursor = {{0, 0, 0}, {2, 24, 0}, {4, 24.1, 0}, {7, 48.1, 0}};
    const CameraPath path(session, RenderSettings{}, 20);
    ASSERT_EQ(path.segments().size(), 1u);
    EXPECT_EQ(path.segments()[0], (Segment{3.65, 5.5, 24.1, 0}));

    RenderSettings clicksOnly;
    clicksOnly.clicksOnly = true;
    session.cursor = {{0, 0, 0}, {2, 1900, 1000}, {4, 0, 0}};
    EXPECT_TRUE(CameraPath(session, clicksOnly, 20).segments().empty());
}

TEST(CameraPath, ClickComesBeforeMovementAtTheSameTime) {
    RecordingSession session = recording();
    session.cursor = {{0, 0, 0}, {2, 500, 500}};
    session.clicks = {{2, 10, 20}};
    const CameraPath path(session, RenderSettings{}, 10);
    ASSERT_EQ(path.segments().size(), 1u);
    EXPECT_EQ(path.segments()[0].focusX, 10);
    EXPECT_EQ(path.segments()[0].focusY, 20);
}

TEST(CameraPath, SampleOrderDoesNotMatter) {
    RecordingSession sorted = recording();
    sorted.cursor = {{0, 100, 100}, {0.5, 400, 300}, {1, 900, 700}, {2.5, 1500, 200}, {4, 200, 900}};
    sorted.clicks = {{1.2, 900, 700}};
    RecordingSession shuffled = sorted;
    shuffled.cursor = {sorted.cursor[3], sorted.cursor[0], sorted.cursor[4], sorted.cursor[2], sorted.cursor[1]};

    const CameraPath a(sorted, RenderSettings{}, 6);
    const CameraPath b(shuffled, RenderSettings{}, 6);
    EXPECT_EQ(a.segments(), b.segments());
    for (double t = 0; t < 6; t += 0.137) {
        const CameraState sa = a.state(t);
        const CameraState sb = b.state(t);
        EXPECT_EQ(sa.centerX, sb.centerX);
        EXPECT_EQ(sa.zoom, sb.zoom);
        EXPECT_EQ(sa.cursorY, sb.cursorY);
    }
}

TEST(CameraPath, WithoutActivityTheCameraRestsOnTheWholeFrame) {
    const CameraPath path(recording(), RenderSettings{}, 3);
    EXPECT_TRUE(path.segments().empty());
    for (double t : {-1.0, 0.0, 1.5, 3.0, 99.0}) {
        const CameraState s = path.state(t);
        EXPECT_EQ(s.zoom, 1);
        EXPECT_EQ(s.centerX, 960);
        EXPECT_EQ(s.centerY, 540);
        EXPECT_EQ(s.cursorX, 960);  // no samples: the pointer stays at the centre
    }
}

TEST(CameraPath, DegenerateDurationsGiveTwoStates) {
    const double durations[] = {0, -5, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double d : durations) {
        const CameraPath path(withClicks({0.5}), RenderSettings{}, d);
        EXPECT_EQ(path.stateCount(), 2u) << d;
        EXPECT_TRUE(path.segments().empty()) << d;
        const CameraState s = path.state(std::numeric_limits<double>::quiet_NaN());
        EXPECT_EQ(s.zoom, 1);
        EXPECT_EQ(s.centerX, 960);
    }
    EXPECT_EQ(CameraPath(recording(), RenderSettings{}, 10.02).stateCount(), 2406u);
}

TEST(CameraPath, ZoomsInOnTheFocusAndBackOut) {
    RecordingSession session = recording(2880, 1800);
    session.clicks = {{1.0, 1440, 900}};
    RenderSettings settings;
    settings.idleTimeout = 5;
    const CameraPath path(session, settings, 12);

    const CameraState in = path.state(4.0);
    EXPECT_NEAR(in.zoom, 2, 0.01);
    EXPECT_NEAR(in.centerX, 1440, 1);
    EXPECT_NEAR(in.centerY, 900, 1);
    EXPECT_NEAR(path.state(10.0).zoom, 1, 0.01);
}

TEST(CameraPath, TheViewNeverLeavesTheRecording) {
    RecordingSession session = recording(1920, 1080);
    // Activity in the corners drags the wanted centre towards the edges.
    session.cursor = {{0, 960, 540}, {1, 0, 0}, {3, 1919, 1079}, {5, 0, 1079}, {7, 1919, 0}};
    session.clicks = {{1, 0, 0}, {3, 1919, 1079}, {5, 0, 1079}, {7, 1919, 0}};
    RenderSettings settings;
    settings.zoomLevel = 4;
    const CameraPath path(session, settings, 10);
    for (double t = -0.5; t < 10.5; t += 1.0 / 120) {
        const CameraState s = path.state(t);
        ASSERT_GE(s.zoom, 1);
        const double halfWidth = 1920 / s.zoom / 2;
        const double halfHeight = 1080 / s.zoom / 2;
        ASSERT_GE(s.centerX, halfWidth - 1e-9) << t;
        ASSERT_LE(s.centerX, 1920 - halfWidth + 1e-9) << t;
        ASSERT_GE(s.centerY, halfHeight - 1e-9) << t;
        ASSERT_LE(s.centerY, 1080 - halfHeight + 1e-9) << t;
        if (std::abs(s.zoom - 2) < 1e-3) {
            EXPECT_GE(s.centerX, 480 - 0.5);
            EXPECT_LE(s.centerX, 1440 + 0.5);
        }
    }
}

TEST(CameraPath, ClickPulse) {
    const CameraPath single(withClicks({2.0}), RenderSettings{}, 10);
    const std::pair<double, double> pulses[] = {{2.0, 1}, {2.1, 0.5}, {2.25, 0}, {1.99, 0}, {-1, 0}};
    for (const auto& [time, expected] : pulses) EXPECT_NEAR(single.clickPulse(time), expected, 1e-9) << time;

    const CameraPath two(withClicks({1.05, 1.0}), RenderSettings{}, 10);
    EXPECT_NEAR(two.clickPulse(1.1), 0.75, 1e-9);  // only the latest click counts
}

TEST(CameraPath, Interpolate) {
    const std::vector<CursorSample> samples = {{0, 100, 100}, {1, 200, 300}};
    const std::pair<double, std::pair<double, double>> cases[] = {
        {0.25, {125, 150}}, {-1, {100, 100}}, {0, {100, 100}}, {1, {200, 300}}, {5, {200, 300}}};
    for (const auto& [time, expected] : cases) EXPECT_EQ(CameraPath::interpolate(samples, time), expected) << time;
    EXPECT_FALSE(CameraPath::interpolate({}, 1));

    // Many samples: the binary search finds the neighbours.
    std::vector<CursorSample> line;
    for (int i = 0; i <= 100; ++i) line.push_back({i * 0.1, i * 10.0, 0});
    for (double t : {0.05, 3.33, 9.95}) EXPECT_NEAR(CameraPath::interpolate(line, t)->first, t * 100, 1e-9) << t;
}

TEST(CameraPath, SmoothingSlowsThePointerSpringFivefold) {
    // A jump of the pointer at 1 s; the drawn pointer follows a critically damped spring
    // whose response depends on w * t only. Early on, the 1/240 s steps are too coarse for
    // w = 40 to match the continuous curve, so compare once the response has settled in.
    RecordingSession session = recording();
    session.cursor = {{0, 0, 0}, {1, 0, 0}, {1, 1000, 0}};
    RenderSettings quick;
    quick.cursorSmoothing = 0;
    RenderSettings smooth;
    smooth.cursorSmoothing = 1;
    const CameraPath a(session, quick, 5);
    const CameraPath b(session, smooth, 5);
    for (double after : {0.1, 0.15, 0.2}) {
        const double expected = 1000 * (1 - (1 + 40 * after) * std::exp(-40 * after));
        EXPECT_NEAR(a.state(1 + after).cursorX, expected, 25) << after;
        EXPECT_NEAR(b.state(1 + 5 * after).cursorX, expected, 25) << after;
    }
}

// The automatic segments given back as zooms at the settings' level make the very same path:
// one simulation serves both, so an unedited export keeps its camera to the bit.
TEST(CameraPath, TheAutomaticSegmentsAsZoomsGiveTheSamePath) {
    RecordingSession session = recording();
    session.cursor = {{0, 100, 100}, {0.5, 400, 300}, {1, 900, 700}, {2.5, 1500, 200}, {4, 200, 900}};
    session.clicks = {{1.2, 900, 700}, {5, 300, 300}};
    RenderSettings settings;
    settings.zoomLevel = 2.5;
    const CameraPath automatic(session, settings, 8);
    ASSERT_FALSE(automatic.segments().empty());
    std::vector<CameraPath::Zoom> zooms;
    for (const Segment& s : automatic.segments()) zooms.push_back({s.start, s.end, 2.5, s.focusX, s.focusY, true});
    settings.zoomLevel = 4;  // plays no part once the zooms are given
    const CameraPath given(session, settings, 8, zooms);
    EXPECT_EQ(given.segments(), automatic.segments());
    ASSERT_EQ(given.stateCount(), automatic.stateCount());
    for (double t = 0; t < 8; t += 1.0 / 240) {
        const CameraState a = automatic.state(t), b = given.state(t);
        ASSERT_EQ(a.centerX, b.centerX) << t;
        ASSERT_EQ(a.centerY, b.centerY) << t;
        ASSERT_EQ(a.zoom, b.zoom) << t;
        ASSERT_EQ(a.cursorX, b.cursorX) << t;
    }
}

// Each zoom keeps its own level; one that follows the pointer pans after it, a fixed one stays
// on its point (clamped so that the view stays inside the frame); none zooms outside them.
TEST(CameraPath, GivenZoomsKeepTheirLevelAndFocus) {
    RecordingSession session = recording();
    // The pointer rests at the left, then goes to the right at 2 s and stays there.
    session.cursor = {{0, 300, 540}, {2, 300, 540}, {2.2, 1500, 900}};
    const std::vector<CameraPath::Zoom> zooms = {
        {0.5, 5, 2, 300, 540, true},  // follows the pointer to the right
        {6, 10, 3, 1900, 100, false}, // fixed near the top-right corner: clamped inside
        {11, 15, 1.5, 300, 540, false},
    };
    const CameraPath path(session, RenderSettings{}, 17, zooms);
    ASSERT_EQ(path.segments().size(), 3u);
    EXPECT_EQ(path.segments()[1], (Segment{6, 10, 1900, 100}));
    struct Case {
        double t;
        double zoom, centerX, centerY;
    };
    const Case cases[] = {
        {0.2, 1, 960, 540},
        {1.9, 2, 480, 540},          // opened on x 300, clamped to the half view (480)
        {4.9, 2, 1500 - 288, 900 - 162},  // followed: the pointer at the view's right margin
        {9.9, 3, 1920 - 320, 180},   // the corner's nearest inside point
        {14.9, 1.5, 640, 540},
        {16.9, 1, 960, 540},
    };
    for (const Case& c : cases) {
        const CameraState s = path.state(c.t);
        EXPECT_NEAR(s.zoom, c.zoom, 0.02) << c.t;
        // The springs settle to within a few pixels of the target in a second and a half.
        EXPECT_NEAR(s.centerX, c.centerX, 8) << c.t;
        EXPECT_NEAR(s.centerY, c.centerY, 8) << c.t;
    }
    // A zoom without length, or with a level that is no magnification, zooms nothing.
    const std::vector<CameraPath::Zoom> odd = {{1, 1, 2, 0, 0, true}, {2, 6, std::nan(""), 500, 500, false}};
    const CameraPath flat(session, RenderSettings{}, 8, odd);
    for (double t : {1.0, 3.0, 5.9}) EXPECT_NEAR(flat.state(t).zoom, 1, 1e-9) << t;
}


// ---- typing ---------------------------------------------------------------------------------

/// A run of eight presses every 0.2 s from 2.0 s, the caret moving right from (700, 500).
CameraPath::Typing typingRun() {
    CameraPath::Typing run;
    for (int i = 0; i < 8; ++i) run.points.push_back({2.0 + 0.2 * i, 700.0 + 30 * i, 500});
    return run;
}

/// The latest caret point at or before `t`.
CameraPath::Typing::Point caretAt(const CameraPath::Typing& run, double t) {
    CameraPath::Typing::Point at = run.points.front();
    for (const auto& p : run.points)
        if (p.t <= t) at = p;
    return at;
}

bool inView(const CameraPath& path, double t, double x, double y) {
    const CameraState s = path.state(t);
    return std::abs(x - s.centerX) <= path.width() / s.zoom / 2 && std::abs(y - s.centerY) <= path.height() / s.zoom / 2;
}

TEST(CameraPath, TypingOpensASegmentAndTheCaretLeadsWhileThePointerIsParked) {
    RecordingSession session = recording();
    session.cursor = {{0, 1800, 1000}, {10, 1800, 1000}};  // parked far from the text
    const CameraPath::Typing run = typingRun();
    const CameraPath path(session, RenderSettings{}, 10, std::span(&run, 1));
    // Opened and extended as clicks would be: lead-in before the first press, idle timeout after the last.
    ASSERT_EQ(path.segments().size(), 1u);
    EXPECT_NEAR(path.segments()[0].start, 1.65, 1e-12);
    EXPECT_NEAR(path.segments()[0].end, 3.4 + 1.5, 1e-12);
    EXPECT_EQ(path.segments()[0].focusX, 700);
    EXPECT_EQ(path.segments()[0].focusY, 500);
    for (double t = 2.6; t < 4.8; t += 0.05) {
        const CameraPath::Typing::Point caret = caretAt(run, t);
        EXPECT_GT(path.state(t).zoom, 1.9) << t;
        EXPECT_TRUE(inView(path, t, caret.x, caret.y)) << t;
        EXPECT_FALSE(inView(path, t, 1800, 1000)) << t;
    }
    EXPECT_NEAR(path.state(7).zoom, 1, 0.01);
}

TEST(CameraPath, ThePointerMovingAgainTakesTheLeadFromTheCaret) {
    struct Case {
        double dx;  ///< how far the pointer moves at 3.7 s, after the last press
        bool pointerLeads;
    };
    // 12 points at 1 pixel per point is the threshold, as for pointer travel.
    for (const Case c : {Case{-25, true}, Case{-5, false}}) {
        RecordingSession session = recording();
        session.cursor = {{0, 1800, 1000}, {3.6, 1800, 1000}, {3.7, 1800 + c.dx, 1000}, {10, 1800 + c.dx, 1000}};
        const CameraPath::Typing run = typingRun();
        const CameraPath path(session, RenderSettings{}, 10, std::span(&run, 1));
        ASSERT_EQ(path.segments().size(), 1u);
        EXPECT_EQ(inView(path, 4.6, 1800 + c.dx, 1000), c.pointerLeads) << c.dx;
        EXPECT_EQ(inView(path, 4.6, run.points.back().x, run.points.back().y), !c.pointerLeads) << c.dx;
    }
    // A click is the pointer's too.
    RecordingSession clicked = recording();
    clicked.cursor = {{0, 1800, 1000}, {10, 1800, 1000}};
    clicked.clicks = {{3.7, 1800, 1000}};
    const CameraPath::Typing run = typingRun();
    EXPECT_TRUE(inView(CameraPath(clicked, RenderSettings{}, 10, std::span(&run, 1)), 4.6, 1800, 1000));
}

TEST(CameraPath, TheCaretAtTheEdgeKeepsTheViewInsideTheRecording) {
    RecordingSession session = recording();
    session.cursor = {{0, 960, 900}};
    CameraPath::Typing run;
    for (int i = 0; i < 10; ++i) run.points.push_back({1.0 + 0.2 * i, 1905.0 + i, 3});
    RenderSettings settings;
    settings.zoomLevel = 4;
    const CameraPath path(session, settings, 6, std::span(&run, 1));
    for (double t = 0; t < 6; t += 1.0 / 120) {
        const CameraState s = path.state(t);
        ASSERT_LE(s.centerX, 1920 - 1920 / s.zoom / 2 + 1e-9) << t;
        ASSERT_GE(s.centerY, 1080 / s.zoom / 2 - 1e-9) << t;
    }
    EXPECT_TRUE(inView(path, 3.0, 1913, 3));
}

/// A fingerprint of every simulated state's bits.
std::uint64_t fingerprint(const CameraPath& path) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < path.stateCount(); ++i) {
        const CameraState s = path.state(double(i) * CameraPath::step);
        const double values[] = {s.centerX, s.centerY, s.zoom, s.cursorX, s.cursorY};
        unsigned char bytes[sizeof values];
        std::memcpy(bytes, values, sizeof values);
        for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// Without typing the path is the one the camera made before it could follow typing, to the
// bit: the fingerprints were taken from that camera.
TEST(CameraPath, WithoutTypingThePathIsTheSameToTheBit) {
    const RecordingSession demo = RecordingSession::load(fs::path(REELWRIGHT_SOURCE_DIR) / "demo" / "events.json");
    const CameraPath demoPath(demo, RenderSettings{}, 10.846856);
    EXPECT_EQ(demoPath.segments().size(), 3u);
    EXPECT_EQ(fingerprint(demoPath), 0xba14794429155c75ull);

    RecordingSession corners = recording(1920, 1080);
    corners.cursor = {{0, 960, 540}, {1, 0, 0}, {3, 1919, 1079}, {5, 0, 1079}, {7, 1919, 0}};
    corners.clicks = {{1, 0, 0}, {3, 1919, 1079}, {5, 0, 1079}, {7, 1919, 0}};
    RenderSettings settings;
    settings.zoomLevel = 4;
    EXPECT_EQ(fingerprint(CameraPath(corners, settings, 10)), 0xbfd5c1a1127fdf2eull);
    // Typing that lands nowhere in time changes nothing either.
    CameraPath::Typing late{{{50, 100, 100}, {51, 110, 100}}};
    EXPECT_EQ(fingerprint(CameraPath(corners, settings, 10, std::span(&late, 1))), 0xbfd5c1a1127fdf2eull);
}

TEST(CameraPath, TypingLeadsInsideAGivenZoomThatFollowsThePointerOnly) {
    RecordingSession session = recording();
    session.cursor = {{0, 1800, 1000}, {10, 1800, 1000}};
    const CameraPath::Typing run = typingRun();
    for (const bool follows : {true, false}) {
        const CameraPath::Zoom zoom{1.5, 6, 2, 1500, 300, follows};
        const CameraPath path(session, RenderSettings{}, 10, std::span(&zoom, 1), std::span(&run, 1));
        EXPECT_EQ(path.segments().size(), 1u);
        // Following, the camera goes from the zoom's point to the caret; fixed, it stays.
        EXPECT_EQ(inView(path, 3.4, 910, 500), follows) << follows;
    }
}

}  // namespace
}  // namespace reelwright

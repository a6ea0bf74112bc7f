#include "edit/OutputTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace reelwright {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

RecordingSession recording() {
    RecordingSession session;
    session.videoURL = "/tmp/raw.mov";
    session.width = 1920;
    session.height = 1080;
    return session;
}

/// An 8 s recording trimmed from 0.5 s, cut over [2, 3] and played at 2x over [4, 6]: the
/// pieces [0.5, 2] from 0, [3, 4] from 1.5, [4, 6] at 2x from 2.5 and [6, 8] from 3.5; 5.5 s.
Project edited() {
    Project project;
    project.trim = {0.5, inf};
    project.cuts = {{2, 3}};
    project.speeds = {{4, 6, Speed::x2}};
    return project;
}

TEST(OutputTimeline, OnlyAProjectThatChangesTimeOrOwnsItsZoomsHasOne) {
    Project splitOnly;
    splitOnly.splits = {3};
    Project ownZooms;
    ownZooms.zooms = std::vector<Zoom>{};
    Project sped;
    sped.speeds = {{1, 2, Speed::x4}};
    Project look;
    look.settings.zoomLevel = 3;
    struct Case {
        std::string name;
        Project project;
        bool timeline;
    };
    for (const Case& c : {Case{"unedited", Project{}, false}, Case{"split only", splitOnly, false},
                          Case{"only the look", look, false}, Case{"its own (empty) zoom list", ownZooms, true},
                          Case{"a speed", sped, true}, Case{"trim, cut and speed", edited(), true}}) {
        EXPECT_EQ(OutputTimeline::of(c.project, recording(), 8).has_value(), c.timeline) << c.name;
    }
}

// At every output time the pointer is the recording's at the time the map names, within each
// piece and on both sides of a cut.
TEST(OutputTimeline, ThePointerAtAnOutputTimeIsTheRecordingsAtItsMappedTime) {
    RecordingSession session = recording();
    for (int i = 0; i <= 90; ++i) {
        const double t = i * 0.09 - 0.05;
        session.cursor.push_back({t, 100 + 900 * std::sin(t), 500 + 400 * std::cos(3 * t)});
    }
    std::reverse(session.cursor.begin(), session.cursor.end());  // order does not matter
    const TimeMap map(edited(), 8);
    const RecordingSession moved = OutputTimeline::onOutput(session, map);
    ASSERT_TRUE(std::is_sorted(moved.cursor.begin(), moved.cursor.end(),
                               [](const CursorSample& a, const CursorSample& b) { return a.t < b.t; }));
    std::vector<CursorSample> sorted = session.cursor;
    std::ranges::sort(sorted, {}, &CursorSample::t);
    for (double u = 0; u <= map.outputDuration(); u += 0.013) {
        const auto expected = CameraPath::interpolate(sorted, map.toRecording(u));
        const auto shown = CameraPath::interpolate(moved.cursor, u);
        EXPECT_NEAR(shown->first, expected->first, 1e-6) << u;
        EXPECT_NEAR(shown->second, expected->second, 1e-6) << u;
    }
    // Nothing to remap stays nothing: a recording without pointer positions shows none.
    EXPECT_TRUE(OutputTimeline::onOutput(recording(), map).cursor.empty());
}

TEST(OutputTimeline, EventsInsideACutAreDroppedAndTheOthersPlayAtTheirOutputTimes) {
    RecordingSession session = recording();
    // (recording time, output time or -1 for dropped)
    const std::vector<std::pair<double, double>> times = {{0.2, -1}, {1.0, 0.5}, {2.5, -1},
                                                          {3.5, 2.0}, {5.0, 3.0}, {7.0, 4.5}, {9, -1}};
    std::vector<KeyEvent> keys;
    CameraPath::Typing typing;
    for (const auto& [t, _] : times) {
        session.clicks.push_back({t, 10, 20});
        keys.push_back({t, KeyKind::space});
        typing.points.push_back({t, 30, 40});
    }
    session.keys = keys;
    session.pointerPictures = {{0.1, 1, 1, 0, 0, nullptr}, {2.5, 1, 1, 0, 0, nullptr}, {5.0, 1, 1, 0, 0, nullptr}};

    const RecordingSession moved = OutputTimeline::onOutput(session, TimeMap(edited(), 8));
    std::vector<double> expected;
    for (const auto& [_, u] : times)
        if (u >= 0) expected.push_back(u);
    ASSERT_EQ(moved.clicks.size(), expected.size());
    ASSERT_EQ(moved.keys->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(moved.clicks[i].t, expected[i]);
        EXPECT_EQ(moved.clicks[i].x, 10);
        EXPECT_DOUBLE_EQ((*moved.keys)[i].t, expected[i]);
    }
    // The typing the camera follows goes as the key presses do; a run wholly cut goes.
    const CameraPath::Typing cut{{{2.2, 1, 1}, {2.8, 2, 1}}};
    const std::vector<CameraPath::Typing> runs = OutputTimeline::onOutput(std::vector{typing, cut}, TimeMap(edited(), 8));
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].points.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(runs[0].points[i].t, expected[i]);
        EXPECT_EQ(runs[0].points[i].x, 30);
    }
    // A pointer picture chosen before the trim or inside a cut is the one in use where the
    // output resumes.
    ASSERT_EQ(moved.pointerPictures.size(), 3u);
    EXPECT_EQ(moved.pointerPictures[0].t, 0);
    EXPECT_EQ(moved.pointerPictures[1].t, 1.5);
    EXPECT_EQ(moved.pointerPictures[2].t, 3.0);
}

TEST(OutputTimeline, ZoomsMoveOntoTheOutputAndKeepTheirLevelAndFocus) {
    const std::vector<Zoom> zooms = {
        {1.0, 1.8, 2, ZoomFocus::followPointer(100, 200)},  // within the first piece
        {1.5, 3.5, 3, ZoomFocus::fixedAt(800, 400)},        // across the cut: shortened
        {2.2, 2.8, 2, ZoomFocus::fixedAt(1, 1)},            // inside the cut: dropped
        {4.0, 7.0, 1.5, ZoomFocus::followPointer(5, 6)},    // through the 2x piece
    };
    const std::vector<CameraPath::Zoom> moved = OutputTimeline::onOutput(zooms, TimeMap(edited(), 8));
    const std::vector<CameraPath::Zoom> expected = {
        {0.5, 1.3, 2, 100, 200, true},
        {1.0, 2.0, 3, 800, 400, false},
        {2.5, 4.5, 1.5, 5, 6, true},
    };
    EXPECT_EQ(moved, expected);

    // Without a list of its own the project shows the automatic zooms, found on the recording's
    // own timeline at the settings' level and moved onto the output's.
    RecordingSession session = recording();
    session.clicks = {{1.2, 300, 300}};
    const auto timeline = OutputTimeline::of(edited(), session, 8);
    ASSERT_TRUE(timeline);
    ASSERT_EQ(timeline->zooms.size(), 1u);
    EXPECT_NEAR(timeline->zooms[0].start, 0.35, 1e-9);  // 1.2 - 0.35 lead-in, 0.5 trimmed
    EXPECT_EQ(timeline->zooms[0].end, 1.5);            // 1.2 + 1.5 idle reaches into the cut
    EXPECT_EQ(timeline->zooms[0].level, 2);
    EXPECT_EQ(timeline->duration(), 5.5);
}

// The camera runs on the output's timeline: where a cut joins two pieces with the pointer far
// apart, the view glides over on its springs instead of jumping to where a camera following
// the recording would have got to during the cut.
TEST(OutputTimeline, TheCameraCrossesACutWithoutAJump) {
    RecordingSession session = recording();
    session.cursor = {{0, 200, 200}, {2.05, 200, 200}, {2.1, 1700, 900}, {8, 1700, 900}};
    Project project;
    project.cuts = {{2, 3}};
    project.zooms = std::vector<Zoom>{{0.5, 6, 2, ZoomFocus::followPointer(200, 200)}};
    const RenderSettings settings;
    const auto timeline = OutputTimeline::of(project, session, 8);
    ASSERT_TRUE(timeline);
    const CameraPath onOutput(timeline->session, settings, timeline->duration(), timeline->zooms);
    const std::vector<CameraPath::Zoom> recordingZooms = {{0.5, 6, 2, 200, 200, true}};
    const CameraPath onRecording(session, settings, 8, recordingZooms);

    // The view rectangle's largest edge movement from one output frame (1/60 s) to the next.
    const auto step = [](const CameraState& a, const CameraState& b) {
        const double wa = 1920 / a.zoom / 2, ha = 1080 / a.zoom / 2, wb = 1920 / b.zoom / 2, hb = 1080 / b.zoom / 2;
        return std::max({std::abs((a.centerX - wa) - (b.centerX - wb)), std::abs((a.centerX + wa) - (b.centerX + wb)),
                         std::abs((a.centerY - ha) - (b.centerY - hb)), std::abs((a.centerY + ha) - (b.centerY + hb))});
    };
    double largest = 0, largestFollowingTheRecording = 0;
    for (int i = 60; i < 240; ++i) {  // output 1 s to 4 s, the cut at 2 s
        const double u0 = i / 60.0, u1 = (i + 1) / 60.0;
        largest = std::max(largest, step(onOutput.state(u0), onOutput.state(u1)));
        largestFollowingTheRecording =
            std::max(largestFollowingTheRecording, step(onRecording.state(timeline->map.toRecording(u0)),
                                                        onRecording.state(timeline->map.toRecording(u1))));
    }
    // A critically damped spring of rate 4.5/s crossing D pixels moves at most D x 4.5 / e a
    // second: about 25 pixels a frame for the 960 pixels the view travels here.
    EXPECT_LT(largest, 30);
    EXPECT_GT(largestFollowingTheRecording, 300);  // what the case guards against
    EXPECT_NEAR(onOutput.state(4.5).centerX, 1700 - 288, 5);  // it did get there: the pointer at its margin
}

}  // namespace
}  // namespace reelwright

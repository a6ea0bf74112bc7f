/*
 * Checks the operations that turn one project into the next: cutting, speeding up, trimming and
 * zooming. An operation takes a project, usually with an EditContext describing the recording, and
 * returns an Edit that holds either the new project and a step name or the reason for a refusal.
 * The table tests list such calls as EditCase rows, and check compares each with a project built
 * by with or zoomed, or with the reason expected. TimeMap confirms how some results divide into
 * pieces. A last test chains random operations and checks the rules after each accepted one.
 */
#include "edit/ProjectEdits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <concepts>
#include <limits>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "edit/TimeMap.h"

namespace reelwright {
namespace {

static_assert(std::is_copy_constructible_v<Project> && std::equality_comparable<Project>);
// std::vector moves its elements when it grows only if their move can't throw; otherwise it copies
// each copyable element, here with all its lists.
static_assert(std::is_nothrow_move_constructible_v<Project>);

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::nan("");

// At t seconds the pointer is at (100t, 50t), which gives the focus of added zooms below: 4 s is
// (400, 200) and 5.5 s is (550, 275).
const std::vector<CursorSample> pointerTrack{{0, 0, 0}, {10, 1000, 500}};

/// A 10 s recording of 1920 x 1080 with automatic zooms over [1, 3] and [6, 12].
EditContext context(std::vector<CameraPath::Segment> automatic = {{1, 3, 100, 200}, {6, 12, 900, 400}}) {
    // The second default segment ends 2 s beyond the recording, so operations that show or copy it
    // cut it to [6, 10].
    return {10, 1920, 1080, std::move(automatic), pointerTrack};
}

// The default trim matches that of an untouched Project, with an end of infinity meaning the
// recording's own end. An untrimmed project and one trimmed to {0, 10} therefore play the same but
// don't compare equal.
Project with(std::vector<TimeRange> cuts, std::vector<double> splits = {}, std::vector<SpeedRange> speeds = {},
             TimeRange trim = {0, inf}) {
    Project p;
    p.cuts = std::move(cuts);
    p.splits = std::move(splits);
    p.speeds = std::move(speeds);
    p.trim = trim;
    return p;
}

/// What an operation should give: the project, or the refusal's reason.
using Expected = std::variant<Project, std::string>;

// The edit is already made when the row is built, so every operation of a table has run before
// check looks at the first one.
struct EditCase {
    std::string name;
    Edit edit;
    Expected expected;
};

// A failed ASSERT returns from this function, so the rows after it aren't checked; the trace names
// the row that stopped it. Beyond the expected value, an accepted edit must have no reason and a
// refused one no name.
void check(const std::vector<EditCase>& cases) {
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (const auto* project = std::get_if<Project>(&c.expected)) {
            ASSERT_TRUE(c.edit.ok()) << c.edit.reason();
            EXPECT_TRUE(c.edit.reason().empty());
            EXPECT_EQ(c.edit.project(), *project);
        } else {
            ASSERT_FALSE(c.edit.ok());
            EXPECT_EQ(c.edit.reason(), std::get<std::string>(c.expected));
            EXPECT_TRUE(c.edit.name().empty());
        }
    }
}

TEST(ProjectEdits, Split) {
    const EditContext ctx = context();
    const std::string tooClose = "That is too close to the edge of a piece to split.";
    const std::string cut = "There is nothing to split there: that moment is cut.";
    // Splits, speed changes and the recording's start all count as piece edges, and a moment 0.05
    // s from one is refused just as the edge itself is. A moment outside the trim or the recording
    // gets the same reason as one inside a cut.
    check({
        {"in the middle", ProjectEdits::split(Project{}, ctx, 4), with({}, {4})},
        {"beside another split, kept sorted", ProjectEdits::split(with({}, {6}), ctx, 4), with({}, {4, 6})},
        {"on a split", ProjectEdits::split(with({}, {4}), ctx, 4), tooClose},
        {"just beside a split", ProjectEdits::split(with({}, {4}), ctx, 4.05), tooClose},
        {"at the recording's start", ProjectEdits::split(Project{}, ctx, 0.05), tooClose},
        {"at a speed edge", ProjectEdits::split(with({}, {}, {{2, 5, Speed::x2}}), ctx, 5), tooClose},
        {"inside a cut", ProjectEdits::split(with({{2, 6}}), ctx, 3), cut},
        {"before the trim", ProjectEdits::split(with({}, {}, {}, {2, 8}), ctx, 1), cut},
        {"beyond the recording", ProjectEdits::split(Project{}, ctx, 12), cut},
        {"undefined time", ProjectEdits::split(Project{}, ctx, nan), "The time given is not a number."},
    });
    EXPECT_EQ(ProjectEdits::split(Project{}, ctx, 4).name(), "Split");
}

TEST(ProjectEdits, DeletePiece) {
    const EditContext ctx = context();
    // The index counts only the pieces that are kept. With a cut [3, 6] and a split at 8 the
    // pieces are [0, 3], [6, 8] and [8, 10], so index 1 is [6, 8]; deleting it widens the cut to
    // [3, 8]. A split that ends up on the edge of a cut is dropped, as the cut already parts the
    // pieces there. The trim stays as it was.
    check({
        {"the middle piece", ProjectEdits::deletePiece(with({}, {3, 6}), ctx, 1), with({{3, 6}})},
        {"the first piece", ProjectEdits::deletePiece(with({}, {3, 6}), ctx, 0), with({{0, 3}}, {6})},
        {"the last piece", ProjectEdits::deletePiece(with({}, {3, 6}), ctx, 2), with({{6, 10}}, {3})},
        {"beside a cut joins it", ProjectEdits::deletePiece(with({{3, 6}}, {8}), ctx, 1), with({{3, 8}})},
        {"between two cuts joins all three", ProjectEdits::deletePiece(with({{2, 4}, {6, 8}}), ctx, 1),
         with({{2, 8}})},
        {"inside a trim", ProjectEdits::deletePiece(with({}, {5}, {}, {2, 8}), ctx, 0), with({{2, 5}}, {}, {}, {2, 8})},
        {"no such piece", ProjectEdits::deletePiece(with({}, {3}), ctx, 2), "There is no such piece."},
    });
}

TEST(ProjectEdits, DeletingEveryPieceKeepsNothing) {
    const EditContext ctx = context();
    Project p = ProjectEdits::split(Project{}, ctx, 5).project();
    p = ProjectEdits::deletePiece(p, ctx, 0).project();
    EXPECT_FALSE(TimeMap(p, ctx.duration).keepsNothing());
    // Index 0 now means [5, 10], because the first piece is gone. Deleting it joins the two cuts
    // into [0, 10].
    p = ProjectEdits::deletePiece(p, ctx, 0).project();
    EXPECT_EQ(p, with({{0, 10}}));
    EXPECT_TRUE(TimeMap(p, ctx.duration).keepsNothing());
    EXPECT_EQ(ProjectEdits::deletePiece(p, ctx, 0).reason(), "There is no such piece.");
}

TEST(ProjectEdits, SetPieceSpeed) {
    const EditContext ctx = context();
    // In the row with a cut, the pieces are [0, 1], [1, 4], [6, 9] and [9, 10], so index 2 is [6,
    // 9]. The 4x range is divided at 6 and goes on covering the cut stretch from 4 to 6. A speed
    // of 1x is stored as no range at all.
    check({
        {"one piece", ProjectEdits::setPieceSpeed(with({}, {3, 6}), ctx, 1, Speed::x4),
         with({}, {3, 6}, {{3, 6, Speed::x4}})},
        {"back to 1x removes the range", ProjectEdits::setPieceSpeed(with({}, {3, 6}, {{3, 6, Speed::x4}}), ctx, 1, Speed::x1),
         with({}, {3, 6})},
        {"a neighbour of the same speed joins, the split stays", ProjectEdits::setPieceSpeed(with({}, {3, 6}, {{0, 3, Speed::x2}}), ctx, 1, Speed::x2),
         with({}, {3, 6}, {{0, 6, Speed::x2}})},
        {"a piece of a range spanning a cut", ProjectEdits::setPieceSpeed(with({{4, 6}}, {}, {{1, 9, Speed::x4}}), ctx, 2, Speed::x1_5),
         with({{4, 6}}, {}, {{1, 6, Speed::x4}, {6, 9, Speed::x1_5}})},
        {"no such piece", ProjectEdits::setPieceSpeed(Project{}, ctx, 1, Speed::x2), "There is no such piece."},
    });
    const Project p = ProjectEdits::setPieceSpeed(with({}, {3, 6}, {{0, 3, Speed::x2}}), ctx, 1, Speed::x2).project();
    // The joined range [0, 6] doesn't merge pieces: the splits at 3 and 6 still give three.
    EXPECT_EQ(TimeMap(p, ctx.duration).pieces().size(), 3u);
}

TEST(ProjectEdits, Trim) {
    const EditContext ctx = context();
    // A trim is clamped rather than refused, and keeps at least 0.1 s: a start of 9 against an end
    // of 8 becomes 7.9. An infinite time is clamped like any large one, while NaN is refused.
    // Moving the start leaves an infinite end infinite, but an end of 50 is stored as the
    // recording's 10.
    check({
        {"start", ProjectEdits::trimStart(Project{}, ctx, 3), with({}, {}, {}, {3, inf})},
        {"start before the recording", ProjectEdits::trimStart(with({}, {}, {}, {3, 8}), ctx, -5), with({}, {}, {}, {0, 8})},
        {"start beyond the end", ProjectEdits::trimStart(with({}, {}, {}, {0, 8}), ctx, 9), with({}, {}, {}, {7.9, 8})},
        {"start beyond the recording", ProjectEdits::trimStart(Project{}, ctx, inf), with({}, {}, {}, {9.9, inf})},
        {"end", ProjectEdits::trimEnd(Project{}, ctx, 4), with({}, {}, {}, {0, 4})},
        {"end before the start", ProjectEdits::trimEnd(with({}, {}, {}, {3, inf}), ctx, 0), with({}, {}, {}, {3, 3.1})},
        {"end beyond the recording", ProjectEdits::trimEnd(with({}, {}, {}, {0, 4}), ctx, 50), with({}, {}, {}, {0, 10})},
        {"undefined time", ProjectEdits::trimEnd(Project{}, ctx, nan), "The time given is not a number."},
    });
    // A trim into a cut keeps what follows the cut.
    const Project p = ProjectEdits::trimStart(with({{2, 5}}), ctx, 3).project();
    // The trim starts inside the cut [2, 5], so the first moment kept is the cut's end.
    EXPECT_EQ(TimeMap(p, ctx.duration).pieces().front().recordingStart, 5);
}

TEST(ProjectEdits, MovePieceEdge) {
    const EditContext ctx = context();
    // With end true the piece's end is moved, otherwise its start. Both can name the same
    // boundary: with a split at 5, the end of piece 0 and the start of piece 1 are one edge.
    const auto move = [&](const Project& p, std::size_t index, bool end, double at) {
        return ProjectEdits::movePieceEdge(p, ctx, index, end, at);
    };
    const SpeedRange fast{4, 10, Speed::x2};
    // What moves depends on what makes the edge. A split or speed change shifts for both
    // neighbours and stops 0.1 s short of the far end of the piece it moves into, so 20 becomes
    // 9.9. At a cut only the side of the named piece moves. Giving the cut [2, 4] back whole stops
    // at 2 and leaves a split there, which keeps the two pieces apart; a cut from 0 has no piece
    // before it and leaves none. The outermost edges change the trim.
    check({
        {"split, from the piece before", move(with({}, {5}), 0, true, 6), with({}, {6})},
        {"split, from the piece after", move(with({}, {5}), 1, false, 4), with({}, {4})},
        {"split held inside the piece after", move(with({}, {5}), 0, true, 20), with({}, {9.9})},
        {"split held inside the piece before", move(with({}, {5}), 1, false, -3), with({}, {0.1})},
        {"change of speed", move(with({}, {}, {fast}), 0, true, 5), with({}, {}, {{5, 10, Speed::x2}})},
        {"split and change of speed together", move(with({}, {4}, {fast}), 1, false, 3),
         with({}, {3}, {{3, 10, Speed::x2}})},
        {"cut gives back", move(with({{2, 4}}), 1, false, 3), with({{2, 3}})},
        {"cut grows", move(with({{2, 4}}), 1, false, 5), with({{2, 5}})},
        {"cut grows from its start", move(with({{2, 4}}), 0, true, 1), with({{1, 4}})},
        {"cut given back whole leaves a split", move(with({{2, 4}}), 1, false, 0), with({}, {2})},
        {"cut at the start given back whole", move(with({{0, 4}}), 0, false, -1), with({})},
        {"trim start", move(Project{}, 0, false, 1), with({}, {}, {}, {1, inf})},
        {"trim end", move(with({}, {5}), 1, true, 8), with({}, {5}, {}, {0, 8})},
        {"trim end held after the start", move(with({}, {5}), 1, true, 2), with({}, {5}, {}, {0, 5.1})},
        {"no such piece", move(with({}, {5}), 2, true, 8), "There is no such piece."},
        {"undefined time", move(with({}, {5}), 0, true, nan), "The time given is not a number."},
    });
}

/// Zooms as a project's own list.
Project zoomed(std::vector<Zoom> zooms) {
    Project p;
    // Even an empty list counts as the project's own and hides the automatic zooms, unlike a
    // project that has no list.
    p.zooms = std::move(zooms);
    return p;
}

// The defaults are those of the first automatic zoom, shown at the level of default settings, so
// zoom(1, 3) equals it.
Zoom zoom(double start, double end, ZoomFocus focus = ZoomFocus::followPointer(100, 200), double level = 2) {
    return {start, end, level, focus};
}

TEST(ProjectEdits, AutomaticZoomsAreShownAsUserZoomsAtTheSettingsLevel) {
    Project p;
    p.settings.zoomLevel = 3;
    // Both zooms take level 3 from the settings, and the second is cut from 12 to the recording's
    // end at 10.
    const std::vector<Zoom> expected{zoom(1, 3, ZoomFocus::followPointer(100, 200), 3),
                                     zoom(6, 10, ZoomFocus::followPointer(900, 400), 3)};
    EXPECT_EQ(ProjectEdits::zooms(p, context()), expected);
    EXPECT_EQ(ProjectEdits::zooms(zoomed({}), context()), std::vector<Zoom>{});
}

TEST(ProjectEdits, ZoomOperations) {
    const EditContext ctx = context();
    const Zoom first = zoom(1, 3);
    const Zoom second = zoom(6, 10, ZoomFocus::followPointer(900, 400));
    // This project has no zoom list. The first accepted zoom edit writes the automatic zooms into
    // a list of its own, which is why the rows below expect the untouched neighbour too.
    const Project automatic;
    // An added zoom lasts 3 s unless something is in the way: at 4 it would reach 7 but stops at
    // the next zoom's start, 6. At 5.8 only 0.2 s is left, less than the shortest length of 0.5 s,
    // so the start moves back to 5.5. Between zooms ending at 3 and starting at 3.2 even that
    // can't fit, and the edit is refused. Moving keeps the length, so a 2 s zoom sent to 5 lands
    // on [4, 6]. Levels are held between 1.25 and 4.
    check({
        {"add in a gap, shortened by the next zoom", ProjectEdits::addZoom(automatic, ctx, 4),
         zoomed({first, zoom(4, 6, ZoomFocus::followPointer(400, 200)), second})},
        {"add close before a zoom moves back to the shortest length", ProjectEdits::addZoom(automatic, ctx, 5.8),
         zoomed({first, zoom(5.5, 6, ZoomFocus::followPointer(550, 275)), second})},
        {"add near the recording's end", ProjectEdits::addZoom(zoomed({first}), ctx, 12),
         zoomed({first, zoom(9.5, 10, ZoomFocus::followPointer(950, 475))})},
        {"add with the default length", ProjectEdits::addZoom(zoomed({}), ctx, 0),
         zoomed({zoom(0, 3, ZoomFocus::followPointer(0, 0))})},
        {"add inside a zoom", ProjectEdits::addZoom(automatic, ctx, 2), "There is already a zoom there."},
        {"add where there is no room", ProjectEdits::addZoom(zoomed({first, zoom(3.2, 6)}), ctx, 3.1),
         "There is no room for a zoom there."},
        {"move, clamped at the start", ProjectEdits::moveZoom(automatic, ctx, 0, -2), zoomed({zoom(0, 2), second})},
        {"move, clamped by the next zoom", ProjectEdits::moveZoom(automatic, ctx, 0, 5), zoomed({zoom(4, 6), second})},
        {"move, clamped by the recording's end", ProjectEdits::moveZoom(zoomed({first}), ctx, 0, 9), zoomed({zoom(8, 10)})},
        {"start edge, kept the shortest length", ProjectEdits::setZoomStart(automatic, ctx, 0, 2.8), zoomed({zoom(2.5, 3), second})},
        {"start edge, clamped by the previous zoom", ProjectEdits::setZoomStart(automatic, ctx, 1, 2), zoomed({first, zoom(3, 10, ZoomFocus::followPointer(900, 400))})},
        {"end edge, kept the shortest length", ProjectEdits::setZoomEnd(automatic, ctx, 0, 1.2), zoomed({zoom(1, 1.5), second})},
        {"end edge, clamped by the next zoom", ProjectEdits::setZoomEnd(automatic, ctx, 0, 8), zoomed({zoom(1, 6), second})},
        {"end edge, clamped by the recording's end", ProjectEdits::setZoomEnd(automatic, ctx, 1, 20), zoomed({first, second})},
        {"level above the range", ProjectEdits::setZoomLevel(automatic, ctx, 0, 9), zoomed({zoom(1, 3, first.focus, 4), second})},
        {"level below the range", ProjectEdits::setZoomLevel(automatic, ctx, 1, 1), zoomed({first, zoom(6, 10, second.focus, 1.25)})},
        {"fixed focus, clamped to the frame", ProjectEdits::setZoomFocus(automatic, ctx, 1, ZoomFocus::fixedAt(5000, -3)),
         zoomed({first, zoom(6, 10, ZoomFocus::fixedAt(1920, 0))})},
        {"delete", ProjectEdits::deleteZoom(automatic, ctx, 0), zoomed({second})},
        {"delete the last one keeps an empty list", ProjectEdits::deleteZoom(zoomed({first}), ctx, 0), zoomed({})},
        {"no such zoom", ProjectEdits::deleteZoom(automatic, ctx, 2), "There is no such zoom."},
        {"no such zoom to move", ProjectEdits::moveZoom(zoomed({}), ctx, 0, 1), "There is no such zoom."},
        {"undefined time", ProjectEdits::moveZoom(automatic, ctx, 0, nan), "The time given is not a number."},
        {"reset", ProjectEdits::resetZooms(zoomed({first})), automatic},
    });
}

TEST(ProjectEdits, SpeedsAreTheFiveFactors) {
    for (const auto& [speed, factor] : {std::pair{Speed::x1, 1.0}, {Speed::x1_5, 1.5}, {Speed::x2, 2.0},
                                        {Speed::x4, 4.0}, {Speed::x8, 8.0}}) {
        EXPECT_EQ(speedFactor(speed), factor);
        EXPECT_EQ(speedOfFactor(factor), speed);
    }
    // A factor between or beyond the five is not rounded to the nearest speed.
    for (const double other : {0.0, 3.0, 1.25, 16.0, nan}) EXPECT_EQ(speedOfFactor(other), std::nullopt) << other;
}

TEST(ProjectEdits, TheContextOfARecordingShowsItsCamerasSegments) {
    RecordingSession session;
    session.width = 640;
    session.height = 360;
    session.cursor = {{0, 10, 10}, {8, 600, 300}};
    session.clicks = {{2, 300, 100}};
    RenderSettings settings;
    settings.clicksOnly = true;
    const CameraPath camera(session, settings, 8);
    // An ASSERT, because front() below needs a segment to exist.
    ASSERT_EQ(camera.segments().size(), 1u);
    const EditContext ctx = EditContext::of(session, camera, 8);
    EXPECT_EQ(ctx.width, 640);
    EXPECT_EQ(ctx.height, 360);
    Project p;
    p.settings = settings;
    const CameraPath::Segment& s = camera.segments().front();
    EXPECT_EQ(ProjectEdits::zooms(p, ctx), (std::vector<Zoom>{{s.start, s.end, 2, ZoomFocus::followPointer(300, 100)}}));
    // A new zoom opens where the pointer is at its start.
    const Project added = ProjectEdits::addZoom(p, ctx, 6).project();
    // 6 s is three quarters of the way from the sample at 0 to the one at 8, so the pointer is
    // interpolated to (452.5, 227.5).
    EXPECT_EQ(added.zooms->back().focus, ZoomFocus::followPointer(10 + 590 * 0.75, 10 + 290 * 0.75));
}

TEST(ProjectEdits, SetSettingsChangesOnlyTheLook) {
    RenderSettings look;
    look.padding = 0.1;
    // The cut is there to show that replacing the settings leaves the rest of the project alone.
    Project expected = with({{1, 2}});
    expected.settings = look;
    const Edit edit = ProjectEdits::setSettings(with({{1, 2}}), look);
    EXPECT_EQ(edit.project(), expected);
    EXPECT_EQ(edit.name(), "Change Settings");
}

/// Random sequences of every operation keep the project's rules: zooms sorted, apart, at
/// least the shortest length and inside the recording; the time map continuous.
TEST(ProjectEdits, RandomSequencesKeepTheRules) {
    // The fixed seed repeats the run with the same build. Another standard library may draw
    // different values, as the distributions' algorithms are left to it.
    std::mt19937 random(11);
    // Reaches 1 s past both ends of the 10 s recording, so clamping and refusals come up as well.
    std::uniform_real_distribution<double> time(-1, 11);
    // The upper bound goes with the switch below: a new case needs a higher one to be reached.
    // movePieceEdge, setZoomFocus and setSettings aren't drawn and rest on their own cases above.
    std::uniform_int_distribution<int> operation(0, 11);
    // Often larger than the last piece or zoom, which gives refusals. The same draw is cast to
    // Speed, so its range must stay in step with that enum.
    std::uniform_int_distribution<std::size_t> index(0, 4);
    const EditContext ctx = context();
    Project p;
    for (int step = 0; step < 3000; ++step) {
        Edit edit = Edit::refused("");
        switch (operation(random)) {
        case 0: edit = ProjectEdits::split(p, ctx, time(random)); break;
        case 1: edit = ProjectEdits::deletePiece(p, ctx, index(random)); break;
        case 2: edit = ProjectEdits::setPieceSpeed(p, ctx, index(random), static_cast<Speed>(index(random))); break;
        case 3: edit = ProjectEdits::trimStart(p, ctx, time(random)); break;
        case 4: edit = ProjectEdits::trimEnd(p, ctx, time(random)); break;
        case 5: edit = ProjectEdits::addZoom(p, ctx, time(random)); break;
        case 6: edit = ProjectEdits::moveZoom(p, ctx, index(random), time(random)); break;
        case 7: edit = ProjectEdits::setZoomStart(p, ctx, index(random), time(random)); break;
        case 8: edit = ProjectEdits::setZoomEnd(p, ctx, index(random), time(random)); break;
        case 9: edit = ProjectEdits::deleteZoom(p, ctx, index(random)); break;
        case 10: edit = ProjectEdits::resetZooms(p); break;
        // Drawn as a level, the time from -1 to 11 mostly needs clamping. When this case comes up
        // on a multiple of 50, about 5 times in 3000 steps, an empty project takes over instead,
        // which gives back everything deletePiece has cut.
        default: edit = step % 50 ? ProjectEdits::setZoomLevel(p, ctx, index(random), time(random)) : Edit::made(Project{}, "Start Over");
        }
        if (!edit) continue;
        p = edit.project();

        const std::vector<Zoom> zooms = ProjectEdits::zooms(p, ctx);
        for (std::size_t i = 0; i < zooms.size(); ++i) {
            ASSERT_GE(zooms[i].start, 0) << step;
            ASSERT_LE(zooms[i].end, ctx.duration) << step;
            // The tolerance covers rounding: a start worked out as the end less the shortest
            // length may leave a difference a hair below it.
            ASSERT_GE(zooms[i].end - zooms[i].start, ProjectEdits::minZoomLength - 1e-12) << step;
            // Neighbouring zooms may touch but not overlap.
            if (i > 0) {
                ASSERT_LE(zooms[i - 1].end, zooms[i].start) << step;
            }
        }
        const TimeMap map(p, ctx.duration);
        // Starting at 1 also copes with a project that keeps nothing, where there are no pieces to
        // compare. A gap between pieces is allowed, as a cut leaves one.
        for (std::size_t i = 1; i < map.pieces().size(); ++i)
            ASSERT_LE(map.pieces()[i - 1].recordingEnd, map.pieces()[i].recordingStart) << step;
        ASSERT_TRUE(std::ranges::is_sorted(p.splits)) << step;
        ASSERT_TRUE(std::ranges::is_sorted(p.cuts, {}, &TimeRange::start)) << step;
    }
}

}  // namespace
}  // namespace reelwright

/*
 * Checks the mapping between times in a recording and times in the output once trim, cuts, splits
 * and speeds are applied. A table of small edits fixes the exact pieces expected, and further
 * tests cover lookups in both directions, including times that were cut, lie outside the recording
 * or are undefined. The last test takes the same table plus three large random edits and checks
 * rules that hold for all of them: pieces join without gaps, time never runs backwards, and a
 * lookup there and back returns to its start.
 */
#include "edit/TimeMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace reelwright {

// GoogleTest finds this through argument-dependent lookup on Piece, which searches the namespace
// reelwright but not the unnamed one inside it, so it has to be declared out here. Without it a
// failed comparison would not print the pieces in this form.
void PrintTo(const TimeMap::Piece& p, std::ostream* out) {
    *out << "[" << p.recordingStart << ", " << p.recordingEnd << "] x" << speedFactor(p.speed) << " from "
         << p.outputStart;
}

namespace {

using Piece = TimeMap::Piece;
constexpr double inf = std::numeric_limits<double>::infinity();

// A move that cannot throw lets a growing std::vector move its maps instead of copying them.
static_assert(std::is_copy_constructible_v<TimeMap> && std::is_nothrow_move_constructible_v<TimeMap>);

struct MapCase {
    std::string name;
    Project project;
    double duration;
    // Each piece lists its start and end in the recording, its speed, and its start in the output.
    std::vector<Piece> pieces;
    double outputDuration;
};

// Builds a project from just the edits a case needs. The default trim runs to infinity, so it
// keeps everything up to the end of whatever duration the map is given.
Project with(std::vector<TimeRange> cuts, std::vector<SpeedRange> speeds = {}, std::vector<double> splits = {},
             TimeRange trim = {0, inf}) {
    Project p;
    p.cuts = std::move(cuts);
    p.speeds = std::move(speeds);
    p.splits = std::move(splits);
    p.trim = trim;
    return p;
}

// In the worked example, cutting 2 to 4 leaves 0 to 2 and 4 to 6 at normal speed, and 6 to 10 at
// double speed lasts 2, so the pieces start at 0, 2 and 4 and the total is 6. For the speed across
// a cut, 1 to 4 at four times the speed lasts 0.75 and 6 to 9 another 0.75, giving starts of 1,
// 1.75 and 2.5. Splits divide a piece without changing any length, and those outside the kept part
// add no piece.
const std::vector<MapCase> mapCases = {
    {"unedited", Project{}, 10, {{0, 10, Speed::x1, 0}}, 10},
    {"splits only", with({}, {}, {3, 7}), 10, {{0, 3, Speed::x1, 0}, {3, 7, Speed::x1, 3}, {7, 10, Speed::x1, 7}}, 10},
    {"cut at the start", with({{0, 2}}), 10, {{2, 10, Speed::x1, 0}}, 8},
    {"cut at the end, reaching beyond it", with({{8, 20}}), 10, {{0, 8, Speed::x1, 0}}, 8},
    {"touching cuts", with({{2, 4}, {4, 6}}), 10, {{0, 2, Speed::x1, 0}, {6, 10, Speed::x1, 2}}, 6},
    {"overlapping unsorted cuts", with({{5, 7}, {3, 6}}), 10, {{0, 3, Speed::x1, 0}, {7, 10, Speed::x1, 3}}, 6},
    {"the worked example", with({{2, 4}}, {{6, 10, Speed::x2}}), 10,
     {{0, 2, Speed::x1, 0}, {4, 6, Speed::x1, 2}, {6, 10, Speed::x2, 4}}, 6},
    {"speed inside", with({}, {{2, 6, Speed::x2}}), 10,
     {{0, 2, Speed::x1, 0}, {2, 6, Speed::x2, 2}, {6, 10, Speed::x1, 4}}, 8},
    {"speed across a cut", with({{4, 6}}, {{1, 9, Speed::x4}}), 10,
     {{0, 1, Speed::x1, 0}, {1, 4, Speed::x4, 1}, {6, 9, Speed::x4, 1.75}, {9, 10, Speed::x1, 2.5}}, 3.5},
    {"speed wholly inside a cut", with({{2, 8}}, {{3, 5, Speed::x8}}), 10,
     {{0, 2, Speed::x1, 0}, {8, 10, Speed::x1, 2}}, 4},
    {"split inside a speed range", with({}, {{0, 10, Speed::x1_5}}, {3}), 10,
     {{0, 3, Speed::x1_5, 0}, {3, 10, Speed::x1_5, 2}}, 10.0 / 1.5},
    {"overlapping speeds: the later wins", with({}, {{0, 6, Speed::x2}, {4, 10, Speed::x4}}), 10,
     {{0, 4, Speed::x2, 0}, {4, 10, Speed::x4, 2}}, 3.5},
    {"trim with a cut and a split outside it", with({{7, 9}}, {}, {1}, {2, 8}), 10, {{2, 7, Speed::x1, 0}}, 5},
    {"trim end beyond the recording", with({}, {}, {}, {0, 12}), 10, {{0, 10, Speed::x1, 0}}, 10},
    {"everything cut", with({{0, 10}}), 10, {}, 0},
    {"empty trim", with({}, {}, {}, {5, 5}), 10, {}, 0},
    {"trim inside a cut", with({{1, 9}}, {}, {}, {2, 8}), 10, {}, 0},
    {"zero-length recording", Project{}, 0, {}, 0},
    {"undefined duration", Project{}, std::nan(""), {}, 0},
};

TEST(TimeMap, PiecesAndOutputDuration) {
    for (const MapCase& c : mapCases) {
        SCOPED_TRACE(c.name);
        const TimeMap map(c.project, c.duration);
        EXPECT_EQ(std::vector<Piece>(map.pieces().begin(), map.pieces().end()), c.pieces);
        // The total is a sum over pieces, which rounding can make differ in its last bits from a
        // quotient such as 10 / 1.5, so this comparison allows a few units in the last place.
        EXPECT_DOUBLE_EQ(map.outputDuration(), c.outputDuration);
        EXPECT_EQ(map.keepsNothing(), c.pieces.empty());
    }
}

TEST(TimeMap, OnlyAnUneditedOrMerelySplitRecordingIsTheIdentity) {
    EXPECT_TRUE(TimeMap(Project{}, 10).isIdentity());
    // Splits give three pieces here, yet no time moves, so a count of one piece is not the test
    // for identity.
    EXPECT_TRUE(TimeMap(with({}, {}, {3, 7}), 10).isIdentity());
    EXPECT_TRUE(TimeMap(with({}, {}, {}, {0, 10}), 10).isIdentity());
    EXPECT_FALSE(TimeMap(with({{0, 2}}), 10).isIdentity());
    EXPECT_FALSE(TimeMap(with({}, {{2, 3, Speed::x2}}), 10).isIdentity());
    EXPECT_FALSE(TimeMap(with({}, {}, {}, {0, 9}), 10).isIdentity());
    const TimeMap identity(Project{}, 10);
    for (const double t : {0.0, 0.1, 5.0, 9.999, 10.0}) {
        // The comparison is exact: an unedited recording must get its times back bit for bit,
        // without even a rounding error.
        EXPECT_EQ(identity.toRecording(t), t);
        EXPECT_EQ(identity.toOutput(t), t);
    }
}

TEST(TimeMap, LookupsOfTheWorkedExample) {
    // The pieces are 0 to 2, 4 to 6 and, at double speed, 6 to 10. They fill the output from 0 to
    // 2, 2 to 4 and 4 to 6.
    const TimeMap map(with({{2, 4}}, {{6, 10, Speed::x2}}), 10);
    struct Lookup {
        double output;
        double recording;
    };
    // At a piece boundary the later piece's first moment is shown.
    for (const Lookup& l : {Lookup{0, 0}, {1, 1}, {2, 4}, {3, 5}, {4, 6}, {5, 8}, {6, 10}, {-3, 0}, {99, 10}})
        EXPECT_DOUBLE_EQ(map.toRecording(l.output), l.recording) << l.output;

    struct Back {
        double recording;
        std::optional<double> output;
        double atOrAfter;
    };
    // Recording times 2 and 4 are the two edges of the cut and both land on output 2. Time 3 was
    // cut, so it has no output of its own, and the fallback gives the start of the next kept
    // piece. Past the end the fallback is the whole length, 6.
    for (const Back& b : {Back{0, 0, 0}, {2, 2, 2}, {3, std::nullopt, 2}, {4, 2, 2}, {8, 5, 5}, {10, 6, 6},
                          {-1, std::nullopt, 0}, {11, std::nullopt, 6}}) {
        SCOPED_TRACE(b.recording);
        EXPECT_EQ(map.toOutput(b.recording), b.output);
        EXPECT_DOUBLE_EQ(map.toOutputAtOrAfter(b.recording), b.atOrAfter);
    }
    EXPECT_EQ(map.pieceAtOutput(2), 1u);
    // A piece still owns its end when a cut follows it, so 2 belongs to the first piece. Where two
    // pieces touch, as at 6, the later one wins.
    EXPECT_EQ(map.pieceAtRecording(2), 0u);
    EXPECT_EQ(map.pieceAtRecording(4), 1u);
    EXPECT_EQ(map.pieceAtRecording(6), 2u);
    EXPECT_EQ(map.pieceAtRecording(3), std::nullopt);
    EXPECT_DOUBLE_EQ(map.outputEnd(1), 4);
}

TEST(TimeMap, NothingKeptAnswersEveryLookup) {
    // With no pieces there is nothing to index, so each lookup must have an answer for the empty
    // list.
    const TimeMap map(with({{0, 10}}), 10);
    EXPECT_EQ(map.toRecording(3), 0);
    EXPECT_EQ(map.toOutput(3), std::nullopt);
    EXPECT_EQ(map.toOutputAtOrAfter(3), 0);
    EXPECT_EQ(map.pieceAtOutput(0), std::nullopt);
    EXPECT_EQ(TimeMap::nothingLeftMessage, "Nothing left to export: every part of the recording is cut.");
}

TEST(TimeMap, UndefinedTimesGetTheStart) {
    // Comparisons with NaN are false, so clamping by < and > alone would let it through. The start
    // of what is kept is 2 in the recording and 0 in the output.
    const TimeMap map(with({{0, 2}}), 10);
    EXPECT_EQ(map.toRecording(std::nan("")), 2);
    EXPECT_EQ(map.toOutput(std::nan("")), std::nullopt);
    EXPECT_EQ(map.toOutputAtOrAfter(std::nan("")), 0);
}

/// An hour's recording with many pieces of every speed, from a fixed seed.
Project busyHour(std::mt19937& random) {
    Project p;
    std::uniform_real_distribution<double> time(0, 3600);
    std::uniform_int_distribution<int> speed(0, 4);
    for (int i = 0; i < 200; ++i) {
        const double a = time(random);
        // Cuts last up to 9 and speed ranges up to 36. They come unsorted, may overlap and may
        // reach past the end of the hour.
        p.cuts.push_back({a, a + time(random) / 400});
        const double b = time(random);
        // The cast relies on the five speeds being numbered 0 to 4.
        p.speeds.push_back({b, b + time(random) / 100, static_cast<Speed>(speed(random))});
        p.splits.push_back(time(random));
    }
    // The trim starts by 36 and ends no earlier than 3564, so it is never empty.
    p.trim = {time(random) / 100, 3600 - time(random) / 100};
    return p;
}

TEST(TimeMap, ContinuousAndRoundTripsWithinANanosecond) {
    // A constant seed lets a failure be repeated. Adding or reordering draws changes the projects
    // and sample times that follow.
    std::mt19937 random(7);
    std::vector<std::pair<Project, double>> projects;
    for (const MapCase& c : mapCases) projects.emplace_back(c.project, c.duration);
    for (int i = 0; i < 3; ++i) projects.emplace_back(busyHour(random), 3600);

    for (const auto& [project, duration] : projects) {
        const TimeMap map(project, duration);
        const auto pieces = map.pieces();
        double output = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // No gaps or overlaps: each piece starts in the output where the one before ends,
            // and after it in the recording.
            ASSERT_EQ(pieces[i].outputStart, output);
            ASSERT_LT(pieces[i].recordingStart, pieces[i].recordingEnd);
            if (i > 0) {
                ASSERT_LE(pieces[i - 1].recordingEnd, pieces[i].recordingStart);
            }
            // The sum is compared exactly, so the map must add the same quotients in the same
            // order as this line does.
            output += (pieces[i].recordingEnd - pieces[i].recordingStart) / speedFactor(pieces[i].speed);
            ASSERT_EQ(map.outputEnd(i), output);
        }
        ASSERT_EQ(map.outputDuration(), output);
        if (map.keepsNothing()) continue;

        std::vector<double> outputs;
        // Samples each boundary and the last double before it, where a lookup could pick the wrong
        // piece.
        for (std::size_t i = 0; i < pieces.size(); ++i) outputs.insert(outputs.end(), {pieces[i].outputStart, map.outputEnd(i), std::nextafter(map.outputEnd(i), 0.0)});
        std::uniform_real_distribution<double> anywhere(0, map.outputDuration());
        for (int i = 0; i < 2000; ++i) outputs.push_back(anywhere(random));
        double previous = -1;
        std::ranges::sort(outputs);
        for (const double t : outputs) {
            const double recording = map.toRecording(t);
            // The samples are sorted, so the recording time may stand still but must not go back.
            ASSERT_GE(recording, previous) << t;
            previous = recording;
            // An empty answer would mean that toRecording had landed inside a cut.
            const auto back = map.toOutput(recording);
            ASSERT_TRUE(back) << t;
            ASSERT_NEAR(*back, t, 1e-9) << t;
        }
    }
}

}  // namespace
}  // namespace reelwright

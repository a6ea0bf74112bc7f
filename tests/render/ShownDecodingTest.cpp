#include "render/ShownDecoding.h"

#include <gtest/gtest.h>

#include <vector>

namespace reelwright {
namespace {

using Step = ShownDecoding::Step;
using Kind = Step::Kind;

TEST(ShownDecoding, SeeksPastACutOnlyWhereAKeyframeLiesBeyondThePosition) {
    // Kept: [0, 2], [10, 12] at 2x, [12.5, 14]; keyframes every 2 s.
    const std::vector<TimeMap::Piece> pieces{{0, 2, Speed::x1, 0}, {10, 12, Speed::x2, 2}, {12.5, 14, Speed::x1, 3}};
    const std::vector<double> keyframes{0, 2, 4, 6, 8, 10, 12, 14};
    const struct { double position; Step step; } cases[] = {
        {0, {}},                       // inside the first piece
        {1.99, {}},
        {2, {Kind::seek, 10}},         // at its end: the next piece's own keyframe
        {5, {Kind::seek, 10}},         // inside the cut
        {8.5, {Kind::seek, 10}},
        {10, {}},                      // arrived
        {11.9, {}},
        {12.2, {}},                    // a cut shorter than the keyframe spacing: through it
        {13.9, {}},
        {14, {Kind::stop}},            // the last kept moment: nothing more is shown
        {20, {Kind::stop}},
    };
    for (const auto& c : cases) EXPECT_EQ(ShownDecoding::next(pieces, keyframes, c.position), c.step) << c.position;

    // Without an index, and with nothing kept.
    EXPECT_EQ(ShownDecoding::next(pieces, {}, 5), Step{});
    EXPECT_EQ(ShownDecoding::next({}, keyframes, 0), Step{Kind::stop});
    // A trimmed start: straight to it.
    const std::vector<TimeMap::Piece> trimmed{{9, 14, Speed::x1, 0}};
    EXPECT_EQ(ShownDecoding::next(trimmed, keyframes, 0), (Step{Kind::seek, 9}));
    EXPECT_EQ(ShownDecoding::next(trimmed, keyframes, 8.5), Step{}) << "the keyframe before 9 is behind";
}

}  // namespace
}  // namespace reelwright

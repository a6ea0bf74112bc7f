#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "preview/DecodeAhead.h"
#include "support/MediaTestSupport.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

/// The times (from the first picture) of the pictures a stream hands out, to its end.
std::vector<double> handedOut(DecodeAhead& decoder, std::uint64_t stream) {
    std::vector<double> times;
    for (;;) {
        std::optional<VideoFrame> picture;
        std::optional<double> after;
        if (decoder.next(stream, picture, after, [] { return false; }) != DecodeAhead::Status::picture) return times;
        times.push_back(picture->time - decoder.base());
    }
}

TEST(DecodeAheadTest, AStreamHandsOutOnlyPicturesShownFromItsKeepTimeOn) {
    // 30 pictures a second with a keyframe every 60, and a still screen (no picture) from
    // 2.5 to 3.4 s: the picture of 2.467 s is the one shown until 3.4 s.
    std::vector<double> times;
    for (int k = 0; k < 75; ++k) times.push_back(k / 30.0);
    for (int k = 102; k < 150; ++k) times.push_back(k / 30.0);
    ScratchFolder dir;
    const fs::path file = dir.path("raw.mov");
    MovieWriterSettings settings = MovieWriterSettings::capture(64, 64);
    settings.expectedFrameRate = 30;
    writeIndexedMovie(file, 64, 64, times, settings, 5.0);

    DecodeAhead decoder(file, 3);
    ASSERT_TRUE(decoder.waitForStart([] { return false; }));
    struct Case {
        double time, keepFrom, firstHandedOut;
    };
    const Case cases[] = {
        {3.0, 2.9, 74 / 30.0},    // inside the still: the picture before it
        {1.5, 1.01, 30 / 30.0},   // from the keyframe at 0, the pictures before 1 s stay back
        {4.5, 4.49, 134 / 30.0},  // between two pictures: the earlier one is shown there
        {1.0, -1e9, 0.0},         // nothing held back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        const std::vector<double> got = handedOut(decoder, decoder.restart(c.time, c.keepFrom));
        ASSERT_FALSE(got.empty());
        EXPECT_NEAR(got.front(), c.firstHandedOut, 1e-3);
        EXPECT_NEAR(got.back(), times.back(), 1e-3);  // and on from there, every picture
        EXPECT_EQ(got.size(), std::size_t(std::count_if(times.begin(), times.end(), [&](double t) {
                                  return t >= c.firstHandedOut - 1e-3;
                              })));
    }
}

}  // namespace
}  // namespace reelwright

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "preview/AudioStreamClock.h"
#include "preview/SampleConversion.h"

namespace reelwright {
namespace {

using namespace std::chrono_literals;

// The heard time follows the server's reports and monotonic time between them, never runs
// past what was handed over nor backwards within a stream, and a jump silences every report
// of the stream before it.
TEST(AudioStreamClock, AnswersOnlyForTheLatestStreamWithinWhatWasHandedOver) {
    AudioStreamClock clock(48000);
    const auto t0 = AudioStreamClock::Clock::now();
    const std::uint64_t first = clock.beginEpoch();
    EXPECT_FALSE(clock.heardTime(t0)) << "nothing before the stream plays";
    clock.report(first, 96000, 0, 96000 + 2400, t0);
    EXPECT_FALSE(clock.heardTime(t0)) << "a report of nothing played changes nothing";

    clock.report(first, 96000, 250000, 96000 + 14400, t0);  // 250 ms played, 300 ms handed over
    EXPECT_DOUBLE_EQ(*clock.heardTime(t0), 2.25);
    EXPECT_NEAR(*clock.heardTime(t0 + 10ms), 2.26, 1e-9);
    EXPECT_DOUBLE_EQ(*clock.heardTime(t0 + 200ms), 2.3) << "never past what the server got";
    // The server's next report may lag the carried-forward answer: the answer never goes back.
    clock.report(first, 96000, 280000, 96000 + 14400, t0 + 200ms);
    EXPECT_DOUBLE_EQ(*clock.heardTime(t0 + 200ms), 2.3);

    const std::uint64_t second = clock.beginEpoch();  // a jump to 10 s
    EXPECT_FALSE(clock.heardTime(t0 + 210ms));
    clock.report(first, 96000, 300000, 96000 + 19200, t0 + 210ms);
    EXPECT_FALSE(clock.heardTime(t0 + 210ms)) << "the old stream's late report is ignored";
    clock.report(second, 480000, 1000, 480000 + 2400, t0 + 220ms);
    EXPECT_NEAR(*clock.heardTime(t0 + 220ms), 10.001, 1e-9) << "a jump back in time is answered";

    clock.invalidate(first);
    EXPECT_TRUE(clock.heardTime(t0 + 220ms)) << "only the stream's own epoch invalidates it";
    clock.invalidate(second);
    EXPECT_FALSE(clock.heardTime(t0 + 220ms));
}

TEST(SampleConversion, InterleavesAndClipsInsteadOfWrappingRound) {
    const std::vector<float> mono = {0.0f, 0.5f, -1.0f, 1.5f, -3.0f, std::numeric_limits<float>::quiet_NaN()};
    std::vector<std::int16_t> stereo(mono.size() * 2);
    SampleConversion::toInt16(mono, 2, stereo);
    const std::vector<std::int16_t> expected = {0, 0, 16384, 16384, -32767, -32767, 32767, 32767, -32767, -32767, 0, 0};
    EXPECT_EQ(stereo, expected);

    std::vector<float> floats(mono.size() * 2);
    SampleConversion::toFloat(std::span(mono).first(4), 2, std::span(floats).first(8));
    EXPECT_EQ(std::vector<float>(floats.begin(), floats.begin() + 8),
              (std::vector<float>{0.0f, 0.0f, 0.5f, 0.5f, -1.0f, -1.0f, 1.5f, 1.5f}));
}

}  // namespace
}  // namespace reelwright

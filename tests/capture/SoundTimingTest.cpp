#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <type_traits>

#include "CaptureFixture.h"
#include "capture/SoundError.h"
#include "capture/SoundTiming.h"

namespace reelwright {
namespace {

static_assert(std::is_copy_constructible_v<SoundTiming> && std::is_nothrow_move_constructible_v<SoundTiming>);

constexpr int rate = 48000;

/// A sound card whose clock goes its own way: host time of track second x is
/// start + x·(1 + drift + change·x/2) (drift in parts per one, change per second).
struct Card {
    const char* name;
    double start, drift, change, jitter;  ///< jitter: the largest error of one arrival, seconds
    double latency;                       ///< from capture to arrival, seconds
    double hostOf(double x) const { return start + x * (1 + drift + change * x / 2); }
};

class SoundTimingCards : public ::testing::TestWithParam<Card> {};

// Twenty minutes of marks, one each half second, the latency reported wrongly for the first
// second: the fitted map must stay within a millisecond of the card's true timing anywhere,
// whatever the drift.
TEST_P(SoundTimingCards, MapsEverySampleToItsHostTimeWithinAMillisecondAfterTwentyMinutes) {
    const Card card = GetParam();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-card.jitter, card.jitter);
    std::vector<SoundTiming::Mark> marks;
    for (double x = 0; x <= 1200; x += 0.5)
        marks.push_back({std::int64_t(x * rate), card.hostOf(x) + card.latency + jitter(random),
                         x < 1 ? 0.6 : card.latency});  // the first second's reports far off
    const SoundTiming timing(rate, marks);
    double worst = 0;
    for (double x = 0; x <= 1200; x += 7.3) worst = std::max(worst, std::abs(timing.hostTimeOf(x * rate) - card.hostOf(x)));
    EXPECT_LT(worst, 0.001) << card.name;
    EXPECT_NEAR(timing.startTime(), card.start, 0.001) << card.name;
    EXPECT_NEAR(timing.rateRatio(), 1 / (1 + card.drift + card.change * 600), 2e-6) << card.name;
}

INSTANTIATE_TEST_SUITE_P(Cards, SoundTimingCards,
                         ::testing::Values(Card{"exact", 1000.25, 0, 0, 0, 0.02},
                                           Card{"100 ppm fast, jittery", 52.5, -100e-6, 0, 0.002, 0.03},
                                           Card{"80 ppm slow, jittery", 7.0, 80e-6, 0, 0.002, -0.004},
                                           Card{"warming up: 0 to 100 ppm", 3.0, 0, 100e-6 / 1200, 0.001, 0.01}),
                         [](const auto& info) { return "Card" + std::to_string(info.index); });

/// Marks around trouble: the machine stalled (the recorder read late, so its marks lie late
/// by up to seconds, then it caught up), or the server dropped samples it never reported
/// (every sample after the gap was captured `gap` later than the count says).
struct Trouble {
    const char* name;
    double drift;                  ///< of the card, parts per one
    double stallFrom, stallTo;     ///< track seconds whose marks come late (none when equal)
    double stallLateness;          ///< the largest lateness, seconds
    double gapAt, gap;             ///< track second at which `gap` seconds of samples went missing
};

class SoundTimingTrouble : public ::testing::TestWithParam<Trouble> {};

// Twenty minutes at a mark each half second: wherever the trouble lies, every sample maps
// within a millisecond of when it was captured (a few amid a stall; nothing said for the half
// second around a gap, where no mark tells which side a sample is on), and the drift read
// is the card's.
TEST_P(SoundTimingTrouble, MapsEverySampleAsIfNothingHappened) {
    const Trouble t = GetParam();
    const double start = 40.0, latency = 0.02;
    // Host time at which the sample counted at track second x was captured.
    const auto hostOf = [&](double x) {
        const double real = x + (t.gap > 0 && x >= t.gapAt ? t.gap : 0);
        return start + real * (1 + t.drift);
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<double> jitter(-0.002, 0.002), unit(0, 1);
    std::vector<SoundTiming::Mark> marks;
    for (double x = 0; x <= 1200; x += 0.5) {
        double late = 0;
        if (x >= t.stallFrom && x < t.stallTo) {
            if (unit(random) < 0.6) continue;  // a stalled thread marks seldom
            late = t.stallLateness * unit(random);
        }
        marks.push_back({std::int64_t(x * rate), hostOf(x) + latency + jitter(random) + late, latency});
    }
    const SoundTiming timing(rate, marks);
    double worst = 0, worstAt = 0, worstInStall = 0;
    for (double x = 0; x <= 1200; x += 0.37) {
        if (t.gap > 0 && std::abs(x - t.gapAt) < 0.5) continue;
        const double off = std::abs(timing.hostTimeOf(x * rate) - hostOf(x));
        if (x >= t.stallFrom && x < t.stallTo) worstInStall = std::max(worstInStall, off);
        else if (off > worst) worst = off, worstAt = x;
    }
    // Amid a stall, whose marks are all left out, the map is the line across it.
    EXPECT_LT(worstInStall, 0.004) << t.name;
    EXPECT_LT(worst, 0.001) << t.name << ": " << worst * 1e3 << " ms off at " << worstAt << " s, " << timing.pieces() << " pieces, "
                                << timing.rejectedMarks() << " marks left out";
    EXPECT_NEAR(timing.rateRatio(), 1 / (1 + t.drift), 2e-6) << t.name;
    EXPECT_LT(timing.largestResidual(), 0.005) << t.name;  // of the marks it kept
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, SoundTimingTrouble,
    ::testing::Values(Trouble{"clean", 0, 0, 0, 0, 0, 0},
                      Trouble{"drifting 100 ppm", 100e-6, 0, 0, 0, 0, 0},
                      Trouble{"a 5 s stall, marks up to 3 s late", 100e-6, 600, 605, 3.0, 0, 0},
                      Trouble{"a stall of most of a minute, marks up to 5 s late", -80e-6, 400, 450, 5.0, 0, 0},
                      Trouble{"a stall at the very start", 50e-6, 0, 8, 2.0, 0, 0},
                      Trouble{"250 ms of samples dropped", 100e-6, 0, 0, 0, 700.2, 0.25},
                      Trouble{"a stall, then 2 s of samples dropped", 30e-6, 300, 320, 1.5, 320.1, 2.0}),
    [](const auto& info) { return "Trouble" + std::to_string(info.index); });

TEST(SoundTiming, ReadsATimingFileCutOffMidLine) {
    capturetest::TempFolder folder;
    const auto file = folder.path() / "narration.timing";
    std::ofstream(file) << "reelwright-sound-timing 1 rate 48000\n0 10.02 0.02\n24000 10.52 0.02\n48000 11.0";
    const SoundTiming timing = SoundTiming::read(file);
    EXPECT_EQ(timing.sampleRate(), 48000);
    ASSERT_EQ(timing.marks().size(), 2u);
    EXPECT_EQ(timing.marks()[1].sample, 24000);
    EXPECT_NEAR(timing.hostTimeOf(12000), 10.25, 1e-9);
}

TEST(SoundTiming, RefusesAFileWithoutItsHeader) {
    capturetest::TempFolder folder;
    const auto file = folder.path() / "other.timing";
    std::ofstream(file) << "0 10.0\n";
    try {
        SoundTiming::read(file);
        FAIL() << "read a file without a header";
    } catch (const SoundError& error) {
        EXPECT_EQ(std::string(error.what()), "The sound timing file \"" + file.string() + "\" cannot be read.");
    }
}

}  // namespace
}  // namespace reelwright

/*
 * Checks the bytes and seconds estimated for an export without encoding anything. Movies written
 * at a bit rate are held against the arithmetic of that rate, while constant quality and GIF
 * estimates are compared with each other as the length or the pixels grow. Most checks go through
 * costOf, which gives the same size as written and as composed; the GIF scaling test passes two
 * different sizes to tell their effects apart.
 */
#include "render/ExportEstimate.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "media/ExportFormats.h"

namespace reelwright {
namespace {

// A null codec keeps the one forFile picks for the container, and the rate stays as forFile sets
// it.
ExportChoices choicesFor(const char* file, ExportFormat::Quality quality = ExportFormat::Quality::standard,
                         const char* codec = nullptr) {
    ExportChoices choices;
    choices.format = ExportFormats::forFile(file);
    if (codec) choices.format = ExportFormats::withVideoCodec(choices.format, codec);
    choices.format.quality = quality;
    return choices;
}

/// The cost of a file written at the size it is composed.
ExportEstimate::Cost costOf(const ExportChoices& choices, std::int64_t width, std::int64_t height, double duration,
                            bool withSound) {
    // The first size is the picture written, the second the frame composed.
    return ExportEstimate::of(choices, {width, height}, {width, height}, duration, withSound);
}

TEST(ExportEstimateTest, RateBasedMoviesCostAtMostTheirBitRatesOverTheOutputsLength) {
    using Q = ExportFormat::Quality;
    // Video bit rate plus sound, over 10 s, with the container's half percent.
    const struct {
        ExportChoices choices;
        bool withSound;
        double bitsPerSecond;
    } cases[] = {
        {choicesFor("a.mp4"), true, 20'000'000 + 128'000},
        {choicesFor("a.mp4"), false, 20'000'000},
        {choicesFor("a.mp4", Q::high), true, 40'000'000 + 128'000},
        {choicesFor("a.mp4", Q::standard, "hevc"), true, 20'000'000 + 128'000},
        {choicesFor("a.webm"), true, 20'000'000 + 96'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ExportFormats::nameOf(c.choices.format.video)) + " " +
                     std::string(ExportFormats::nameOf(c.choices.format.quality)) + (c.withSound ? " with sound" : ""));
        const auto cost = costOf(c.choices, 1920, 1200, 10, c.withSound);
        // For the standard MP4 with sound: 20,128,000 / 8 * 10 = 25,160,000 bytes, and the half
        // percent makes it 25,285,800. The two bytes of tolerance allow for rounding to whole
        // bytes.
        EXPECT_NEAR(double(cost.bytes), c.bitsPerSecond / 8 * 10 * 1.005, 2.0);
        EXPECT_TRUE(cost.atMost);
        // Rate-based sizes don't depend on the picture's size; the time does.
        const auto smaller = costOf(c.choices, 1280, 800, 10, c.withSound);
        EXPECT_EQ(smaller.bytes, cost.bytes);
        // Here 1,024,000 pixels against 2,304,000, so about 0.44 of the time.
        EXPECT_NEAR(smaller.seconds / cost.seconds, (1280.0 * 800) / (1920.0 * 1200), 1e-9);
    }
}

TEST(ExportEstimateTest, ConstantQualityAndGifSizesFollowPixelsAndLength) {
    using Q = ExportFormat::Quality;
    const ExportChoices cases[] = {choicesFor("a.mp4", Q::small), choicesFor("a.mp4", Q::small, "hevc"),
                                   choicesFor("a.webm", Q::small), choicesFor("a.webm", Q::small, "av1"),
                                   choicesFor("a.gif"), choicesFor("a.gif", Q::small)};
    for (const auto& choices : cases) {
        SCOPED_TRACE(std::string(ExportFormats::nameOf(choices.format.video)) + " " +
                     std::string(ExportFormats::nameOf(choices.format.quality)));
        const auto base = costOf(choices, 200, 100, 10, true);
        // At zero the comparisons below would hold without showing anything, hence the assertion
        // here and on the seconds.
        ASSERT_GT(base.bytes, 0);
        EXPECT_FALSE(base.atMost);
        ASSERT_GT(base.seconds, 0);
        const auto twiceAsLong = costOf(choices, 200, 100, 20, true);
        // (Within the GIF width caps: a GIF is never wider than 480 to 960 pixels.)
        const auto fourTimesThePixels = costOf(choices, 400, 200, 10, true);
        const bool gif = choices.format.container == ExportFormat::Container::gif;
        // Bytes of sound a second, with the container's half percent: at 128,000 bits a second
        // that is 16,080.
        const double sound = gif ? 0 : double(ExportFormats::audioSettings(choices.format).bitRate) / 8 * 1.005;
        EXPECT_NEAR(double(twiceAsLong.bytes), 2.0 * double(base.bytes), 2);
        // Sound grows with the length but not with the pixels, so its ten seconds are taken off
        // both sides before the pictures' bytes are compared. The base's rounding error is
        // multiplied by four, so the tolerance is wider than for the doubled length.
        EXPECT_NEAR(double(fourTimesThePixels.bytes) - 10 * sound, 4 * (double(base.bytes) - 10 * sound), 4);
        EXPECT_NEAR(twiceAsLong.seconds, 2 * base.seconds, 1e-9);
        // A GIF has no sound to add.
        if (gif) {
            // The whole cost is compared: asking for sound must change neither the bytes nor the
            // time.
            EXPECT_EQ(costOf(choices, 200, 100, 10, false), base);
        }
    }
    // The smaller GIF rate writes fewer bytes; the small file is smaller than the standard movie.
    ExportChoices slowGif = choicesFor("a.gif");
    slowGif.format.fps = 10;
    EXPECT_LT(costOf(slowGif, 720, 450, 10, false).bytes,
              costOf(choicesFor("a.gif"), 720, 450, 10, false).bytes);
    EXPECT_LT(costOf(choicesFor("a.mp4", Q::small), 1920, 1080, 10, true).bytes,
              costOf(choicesFor("a.mp4"), 1920, 1080, 10, true).bytes);
}

TEST(ExportEstimateTest, SlowerEncodersTakeLongerAndHalfTheRateHalfTheTime) {
    const auto h264 = costOf(choicesFor("a.mp4"), 1920, 1080, 10, true);
    // The measured speed is in seconds of movie for each second of work, for a 1920 x 1080 picture
    // at the default rate, so no other factor enters here.
    EXPECT_NEAR(h264.seconds, 10 / ExportEstimate::measuredSpeed.h264, 1e-9);
    EXPECT_GT(costOf(choicesFor("a.webm"), 1920, 1080, 10, true).seconds, h264.seconds);
    ExportChoices thirty = choicesFor("a.mp4");
    // Half the default 60, so half as many frames to compose and encode.
    thirty.format.fps = 30;
    EXPECT_NEAR(costOf(thirty, 1920, 1080, 10, true).seconds, h264.seconds / 2, 1e-9);
}

TEST(ExportEstimateTest, AGifsTimeFollowsTheFrameComposedAndItsSizeTheGifsOwn) {
    const ExportChoices gif = choicesFor("a.gif");
    const auto scaled = ExportEstimate::of(gif, {720, 450}, {1920, 1200}, 10, false);
    const auto unscaled = costOf(gif, 720, 450, 10, false);
    EXPECT_EQ(scaled.bytes, unscaled.bytes);
    // 2,304,000 composed pixels against 324,000: about 7.1 times as long for the same number of
    // bytes.
    EXPECT_NEAR(scaled.seconds / unscaled.seconds, (1920.0 * 1200) / (720 * 450), 1e-9);
    // A movie is written as composed.
    EXPECT_EQ(ExportEstimate::of(ExportChoices{}, {1920, 1200}, {3840, 2400}, 10, true),
              costOf(ExportChoices{}, 1920, 1200, 10, true));
}

TEST(ExportEstimateTest, NothingToExportCostsNothingAndRefusedFormatsThrow) {
    // One case each for no width, no height, no length and a negative length. Sound is asked for
    // in all of them and must not add bytes of its own.
    for (auto [w, h, duration] : {std::tuple{0, 1080, 10.0}, {1920, 0, 10.0}, {1920, 1080, 0.0}, {1920, 1080, -1.0}})
        EXPECT_EQ(costOf(ExportChoices{}, w, h, duration, true), ExportEstimate::Cost{});
    ExportChoices refused;
    // Set on the field directly, so that the exception expected below comes from the estimate and
    // not from a step that builds the format.
    refused.format.fps = 15;  // MP4 takes 60 or 30
    EXPECT_THROW(costOf(refused, 1920, 1080, 10, true), std::invalid_argument);
}

}  // namespace
}  // namespace reelwright

/*
 * Checks the export choices model from outside: picks go in by index, and the rates, suffix, sizes
 * and texts that come out are compared. The first test covers which frame rates each format takes,
 * the second feeds the model a stand-alone output source and follows its answers into the
 * estimate, and the last covers the rounding of the static text helpers.
 */
#include "app/ExportChoicesModel.h"

#include <gtest/gtest.h>

#include "render/ExportEstimate.h"

namespace reelwright {
namespace {

QList<int> rates(const ExportChoicesModel& model) {
    QList<int> list;
    for (const QVariant& r : model.frameRates()) list << r.toInt();
    return list;
}

TEST(ExportChoicesModelTest, TheFrameRatesFollowTheFormatAndOnlyOfferedRatesAreTaken) {
    ExportChoicesModel model;
    EXPECT_EQ(model.formatIndex(), 0);
    EXPECT_EQ(rates(model), (QList<int>{60, 30}));
    model.setFps(15);  // not a movie's rate
    EXPECT_EQ(model.fps(), 60);

    // To GIF from 60: the GIF's own default; 30 goes both ways.
    const struct {
        int fpsBefore;
        int format;
        int fpsAfter;
        QString suffix;
    } cases[] = {{60, 4, 15, "gif"}, {30, 4, 30, "gif"}, {30, 2, 30, "webm"}, {60, 3, 60, "webm"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // Back to format 0 first, because only offered rates are taken: a 60 set while the last
        // row's GIF was still picked would be refused.
        model.setFormatIndex(0);
        model.setFps(c.fpsBefore);
        model.setFormatIndex(c.format);
        EXPECT_EQ(model.formatIndex(), c.format);
        EXPECT_EQ(model.fps(), c.fpsAfter);
        EXPECT_EQ(model.fileSuffix(), c.suffix);
    }
    model.setFormatIndex(4);
    EXPECT_EQ(rates(model), (QList<int>{10, 15, 20, 25, 30}));
    model.setFps(10);
    EXPECT_EQ(model.fps(), 10);
    // Out of range picks change nothing.
    const ExportChoices before = model.choices();
    // One past the end or one before the start: format 4 and quality 2 are used as valid picks in
    // these tests, so 5 and 3 are the nearest wrong ones.
    model.setFormatIndex(5);
    model.setSizeIndex(-1);
    model.setShapeIndex(5);
    model.setQualityIndex(3);
    EXPECT_EQ(model.choices(), before);
}

TEST(ExportChoicesModelTest, TheEstimateFollowsTheOutputAndSaysItIsOne) {
    ExportChoicesModel model;
    EXPECT_EQ(model.estimateText(), "");  // no recording
    int asked = 0;
    model.setOutputSource([&](const ExportChoices& choices) -> std::optional<ExportChoicesModel::Output> {
        ++asked;
        const bool portrait = choices.shape == ExportChoices::Shape::portrait9x16;
        return ExportChoicesModel::Output{.width = portrait ? 1080 : 1920, .height = portrait ? 1920 : 1080,
                                          .duration = 10, .withSound = true};
    });
    EXPECT_EQ(model.outputSizeText(), "1920 × 1080");
    // 20 Mbit/s and 128 kbit/s for 10 s.
    EXPECT_EQ(model.estimateText(), "Estimated file size up to about 25 MB · export time " +
                                        ExportChoicesModel::durationText(10 / ExportEstimate::measuredSpeed.h264));
    model.setShapeIndex(2);
    EXPECT_EQ(model.outputSizeText(), "1080 × 1920");
    // A constant-quality file's estimate is no ceiling.
    model.setQualityIndex(2);
    EXPECT_TRUE(model.estimateText().startsWith("Estimated file size about ")) << model.estimateText().toStdString();
    // Counted from here, as the setters above have asked the source too.
    const int before = asked;
    model.refresh();
    EXPECT_EQ(asked, before + 1);
    // A recording without a size has nothing to show.
    model.setOutputSource([](const ExportChoices&) -> std::optional<ExportChoicesModel::Output> {
        // The return type is spelled out because a body that only throws would otherwise be
        // deduced as void.
        throw std::invalid_argument("no size");
    });
    EXPECT_EQ(model.estimateText(), "");
    EXPECT_EQ(model.outputSizeText(), "");
}

TEST(ExportChoicesModelTest, SizesAndTimesReadRoundly) {
    // Units step by 1000, kB is the smallest, and one decimal is kept below ten: 9'940'000 reads
    // 9.9 MB but 25'200'000 reads 25 MB.
    for (auto [bytes, text] : {std::pair{std::int64_t(1), "about 1 kB"}, {999'400, "about 999 kB"},
                               {1'000'000, "about 1.0 MB"}, {9'940'000, "about 9.9 MB"},
                               {25'200'000, "about 25 MB"}, {3'400'000'000, "about 3.4 GB"}})
        EXPECT_EQ(ExportChoicesModel::bytesText(bytes).toStdString(), text);
    // Rounding comes before the unit is chosen, so 59.6 reads as 1 min and not 60 s; 3900 s is 65
    // min, hence 1 h 5 min.
    for (auto [seconds, text] : {std::pair{0.2, "about 1 s"}, {6.4, "about 6 s"}, {59.4, "about 59 s"},
                                 {59.6, "about 1 min"}, {150.0, "about 3 min"}, {3900.0, "about 1 h 5 min"}})
        EXPECT_EQ(ExportChoicesModel::durationText(seconds).toStdString(), text);
}

}  // namespace
}  // namespace reelwright

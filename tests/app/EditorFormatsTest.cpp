/*
 * Checks the editor's text and timeline functions by calling them with fixed inputs and comparing
 * the results with literals. The cases sit in tables, so a further rule takes one more row. No
 * window or model is made: plain numbers, lists and URLs go in, and strings, positions or times
 * come out. Many rows are edge cases, such as NaN, negative times or a track with no width, for
 * which a defined result is required.
 */
#include <gtest/gtest.h>

#include <QColor>

#include <cmath>
#include <limits>

#include "app/EditorFormats.h"
#include "model/RenderSettings.h"

namespace reelwright::editor {
namespace {

TEST(EditorFormats, SliderValuesFollowTheirFormatAndScale) {
    struct Case {
        const char* format;
        double value;
        double scale;
        const char* shown;
    };
    // The value is multiplied by the scale before it is formatted: 0.05 with scale 100 is 5, which
    // reads "5%". The formats are decoded as UTF-8 because the multiplication sign takes more than
    // one byte.
    for (const Case c : {Case{"%.1f×", 2, 1, "2.0×"}, Case{"%.1fs", 1.5, 1, "1.5s"}, Case{"%.0f%%", 0.5, 100, "50%"},
                         Case{"%.0f%%", 0.05, 100, "5%"}, Case{"%.0f%%", 1, 100, "100%"},
                         Case{"%.0f%%", 0.25, 100, "25%"}, Case{"%.1f×", 4, 1, "4.0×"}}) {
        EXPECT_EQ(sliderValueText(QString::fromUtf8(c.format), c.value, c.scale).toStdString(), c.shown)
            << c.format << " " << c.value;
    }
}

TEST(EditorFormats, CountLineAndAutoZoomCount) {
    EXPECT_EQ(countLine(12, 48).toStdString(), "12 clicks · 48 key presses in this recording");
    EXPECT_EQ(countLine(0, 0).toStdString(), "0 clicks · 0 key presses in this recording");
    EXPECT_EQ(countLine(1, 1).toStdString(), "1 clicks · 1 key presses in this recording");  // no singular here
    for (const auto& [n, text] : {std::pair{0, "0 auto-zooms"}, {1, "1 auto-zoom"}, {2, "2 auto-zooms"}, {11, "11 auto-zooms"}})
        EXPECT_EQ(autoZoomCountText(n).toStdString(), text);
    EXPECT_EQ(zoomLevelText(2.5).toStdString(), "2.5×");
    EXPECT_EQ(zoomLevelText(2).toStdString(), "2.0×");
}

// Only tracks that are not whole are told of; each on a line of its own, in recording order.
TEST(EditorFormats, SoundNoticeTellsOfTracksThatStoppedEarlyOrNeverStarted) {
    using Track = RecordedSoundTrack;
    Track whole{Track::Kind::desktop, "out.monitor", "desktop.flac", "desktop.timing", Track::End::stopped, "", 1, std::nullopt};
    Track unplugged{Track::Kind::microphone, "usb", "microphone.flac", "microphone.timing", Track::End::sourceGone,
                    "The sound source \u201cHeadset\u201d is gone.", 1, 72.6};
    Track missing{Track::Kind::desktop, "", "", "", Track::End::notStarted, "No sound server is running (refused).", 0, std::nullopt};
    // A track cut short gives no notice although it carries a detail text: the table below expects
    // an empty string, as for a track that was stopped normally.
    Track crashed{Track::Kind::desktop, "", "desktop.flac", "desktop.timing", Track::End::cutShort, "interrupted", 1, std::nullopt};
    struct Case {
        std::vector<Track> tracks;
        const char* shown;
    };
    // The time is cut to whole seconds, not rounded: 72.6 s is one minute and 12.6 s, shown as
    // 1:12. A track that never started has no time to tell. Lines are joined by a newline, with
    // none after the last.
    for (const Case& c : {Case{{}, ""}, Case{{whole}, ""}, Case{{crashed}, ""},
                          Case{{unplugged, whole}, "The microphone stopped at 1:12: The sound source \u201cHeadset\u201d is gone."},
                          Case{{unplugged, missing},
                               "The microphone stopped at 1:12: The sound source \u201cHeadset\u201d is gone.\n"
                               "The desktop sound was not recorded: No sound server is running (refused)."}}) {
        EXPECT_EQ(soundTracksNotice(c.tracks).toStdString(), c.shown);
    }
}

TEST(EditorFormats, ExportProgressIsTruncatedAndKeptInRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Progress is truncated, so 0.999 reads 99% and not 100%. Plain truncation is not enough: 0.29
    // * 100 is 28.999999999999996 in doubles and would read 28%, which the rows for 0.29 and 0.57
    // guard against. NaN compares false with every number, so an ordinary range check can let it
    // through.
    for (const auto& [fraction, text] :
         {std::pair{0.0, "Exporting… 0%"}, {0.42, "Exporting… 42%"}, {0.999, "Exporting… 99%"}, {0.29, "Exporting… 29%"},
          {0.57, "Exporting… 57%"}, {1.0, "Exporting… 100%"}, {1.5, "Exporting… 100%"}, {-0.2, "Exporting… 0%"},
          {nan, "Exporting… 0%"}}) {
        EXPECT_EQ(exportProgressText(fraction).toStdString(), text) << fraction;
    }
}

TEST(EditorFormats, PlayerTimesAndFileNames) {
    const double inf = std::numeric_limits<double>::infinity();
    // Seconds are truncated, so 4.99 is still 0:04. 3725 s is 1 h, 2 min and 5 s; after an hour
    // the minutes are padded to two digits.
    for (const auto& [t, text] : {std::pair{0.0, "0:00"}, {4.99, "0:04"}, {65.2, "1:05"}, {3725.0, "1:02:05"}, {-3.0, "0:00"},
                                  {inf, "0:00"}})
        EXPECT_EQ(playerTimeText(t).toStdString(), text) << t;
    EXPECT_EQ(fileNameOf(QUrl::fromLocalFile("/home/a/Pictures/beach at dusk.jpg")).toStdString(), "beach at dusk.jpg");
    EXPECT_EQ(fileNameOf(QUrl()).toStdString(), "");
}

TEST(EditorTimeline, BarsShowOnlyThePartInsideTheRecordingAndAreNeverThinnerThan3Points) {
    struct Case {
        const char* what;
        double start, end, duration, width;
        Span bar;
    };
    // 500 points over 10 s are 50 per second, so 2 to 4 s gives x 100 and width 100. The span -2
    // to 1 is cut to 0 to 1, which is 50 wide. A bar wholly after the end keeps its x, 11 * 50 =
    // 550, and gets the least width of 3.
    for (const Case c : {
             Case{"inside", 2, 4, 10, 500, {100, 100}},
             Case{"a hundredth of a second", 5, 5.01, 10, 500, {250, 3}},
             Case{"starts before 0", -2, 1, 10, 500, {0, 50}},
             Case{"ends after the end", 8, 12, 10, 500, {400, 100}},
             Case{"wholly after the end", 11, 12, 10, 500, {550, 3}},
             Case{"no duration", 1, 2, 0, 500, {0, 3}},
             Case{"no track", 1, 2, 10, 0, {0, 3}},
         }) {
        EXPECT_EQ(zoomBar(c.start, c.end, c.duration, c.width), c.bar) << c.what;
    }
}

TEST(EditorTimeline, ThePlayheadIsCentredOnTheTimeAndStaysOnTheTrack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double time, duration, width, x;
    };
    // The playhead is 3 wide and centred: 5 s lies at 250, less 1.5 is 248.5. The result is held
    // between 0 and 500 - 3 = 497, so 0.01 s, which would give -1, gives 0.
    for (const Case c : {Case{5, 10, 500, 248.5}, Case{0, 10, 500, 0}, Case{10, 10, 500, 497}, Case{12, 10, 500, 497},
                         Case{0.01, 10, 500, 0}, Case{nan, 10, 500, 0}, Case{3, 0, 500, 0}}) {
        EXPECT_DOUBLE_EQ(playheadX(c.time, c.duration, c.width), c.x) << c.time << " of " << c.duration;
    }
}

TEST(EditorTimeline, PressesSeekProportionallyClampedToTheRecording) {
    struct Case {
        double x, width, duration;
        std::optional<double> time;
    };
    // The time is x / width * duration, held between 0 and the duration: 250 / 500 * 10 is 5.
    // Without a width there is no proportion to take, so the result is empty and not 0.
    for (const Case c : {Case{250, 500, 10, 5.0}, Case{500, 500, 10, 10.0}, Case{640, 500, 10, 10.0}, Case{-30, 500, 10, 0.0},
                         Case{250, 500, 0, 0.0}, Case{10, 0, 10, std::nullopt}, Case{10, -4, 10, std::nullopt}}) {
        EXPECT_EQ(seekTimeAt(c.x, c.width, c.duration), c.time) << c.x << " on " << c.width;
    }
    EXPECT_EQ(clampedSeekTime(-1, 8), 0);
    EXPECT_EQ(clampedSeekTime(9, 8), 8);
    EXPECT_EQ(clampedSeekTime(std::nan(""), 8), 0);
}

TEST(EditorFormats, GradientPresetsAreTheSixInOrder) {
    const QVariantList presets = gradientPresets();
    ASSERT_EQ(presets.size(), 6);
    for (int i = 0; i < 6; ++i) {
        const QVariantMap p = presets[i].toMap();
        const GradientPreset& preset = GradientPreset::all[size_t(i)];
        EXPECT_EQ(p["name"].toString().toStdString(), preset.name);
        const QColor from = p["from"].value<QColor>();
        EXPECT_NEAR(from.redF(), preset.from.r, 1e-3);
        EXPECT_NEAR(from.blueF(), preset.from.b, 1e-3);
        EXPECT_EQ(from.alpha(), 255);
        EXPECT_NEAR(p["to"].value<QColor>().greenF(), preset.to.g, 1e-3);
    }
}

}  // namespace
}  // namespace reelwright::editor

/*
 * Pins down the plain data behind a render: the default settings, when two backgrounds or settings
 * count as equal, the gradient table and the permitted range of each setting. The tests share no
 * state and need no movie or engine, so they can run in any order. Changing a default, a preset or
 * a limit of the zoom range means changing the expected value here too.
 */
#include "model/RenderSettings.h"

#include <gtest/gtest.h>

#include <limits>

namespace reelwright {
namespace {

static_assert(std::is_copy_constructible_v<RenderSettings>);

TEST(RenderSettings, DefaultsAreTheDocumentedValues) {
    const RenderSettings s;
    // EXPECT_EQ compares doubles exactly, so a default that is off by a single rounding step
    // fails.
    EXPECT_EQ(s.zoomLevel, 2.0);
    EXPECT_EQ(s.idleTimeout, 1.5);
    EXPECT_FALSE(s.clicksOnly);
    EXPECT_TRUE(s.motionBlur);
    EXPECT_TRUE(s.clickSounds);
    EXPECT_TRUE(s.keyboardSounds);
    EXPECT_EQ(s.cursorScale, 1.6);
    EXPECT_EQ(s.cursorSmoothing, 0.5);
    EXPECT_EQ(s.padding, 0.05);
    EXPECT_EQ(s.background, BackgroundStyle::gradient(0));
    EXPECT_EQ(s.backgroundBlur, 0);
    EXPECT_EQ(s.outputWidth, 1920);
    EXPECT_EQ(s.fps, 60);
}

TEST(RenderSettings, BackgroundEquality) {
    EXPECT_NE(BackgroundStyle::gradient(0), BackgroundStyle::gradient(1));
    EXPECT_NE(BackgroundStyle::gradient(0), BackgroundStyle::image("/tmp/a.png"));
    EXPECT_EQ(BackgroundStyle::image("/tmp/a.png"), BackgroundStyle::image("/tmp/a.png"));
    EXPECT_NE(BackgroundStyle::image("/tmp/a.png"), BackgroundStyle::image("/tmp/b.png"));

    // The two differ only in blur, which belongs to the settings and not to the background style:
    // the backgrounds stay equal while the settings do not.
    RenderSettings a;
    RenderSettings b;
    b.backgroundBlur = 0.4;
    EXPECT_EQ(a.background, b.background);
    EXPECT_NE(a, b);
}

TEST(GradientPreset, TableAndClampedLookup) {
    // ASSERT ends the test on a wrong size, before all[5] could be read out of bounds.
    ASSERT_EQ(GradientPreset::all.size(), 6u);
    EXPECT_EQ(GradientPreset::all[0].name, "Sunset");
    EXPECT_EQ(GradientPreset::all[0].from, (RGB{0.36, 0.28, 0.85}));
    EXPECT_EQ(GradientPreset::all[0].to, (RGB{0.93, 0.45, 0.62}));
    EXPECT_EQ(GradientPreset::all[5].name, "Graphite");
    EXPECT_EQ(GradientPreset::all[5].to, (RGB{0.45, 0.47, 0.52}));
    // Indices outside 0 to 5 take the nearest end: -1 gives entry 0, 7 gives entry 5.
    const std::pair<std::int64_t, std::string_view> lookups[] = {
        {-1, "Sunset"}, {0, "Sunset"}, {3, "Peach"}, {5, "Graphite"}, {7, "Graphite"}, {INT64_MIN, "Sunset"}};
    for (const auto& [index, name] : lookups) EXPECT_EQ(GradientPreset::at(index).name, name) << index;
}

TEST(SettingRanges, EveryFirstValueLiesInItsRangeAndClampingKeepsToIt) {
    for (const SettingRange& range : SettingRanges::all) {
        SCOPED_TRACE(range.name);
        EXPECT_LT(range.from, range.to);
        EXPECT_GE(range.initial, range.from);
        EXPECT_LE(range.initial, range.to);
        // Compares addresses, so find must return the table's own element; looping by value would
        // break this.
        EXPECT_EQ(SettingRanges::find(range.name), &range);
    }
    EXPECT_EQ(SettingRanges::find("fps"), nullptr);

    const SettingRange& zoom = SettingRanges::zoomLevel;
    // Infinities land on the ends, 1.25 and 4. NaN has no nearest end, as every ordering
    // comparison with it is false, and gives 2, the default zoom.
    const std::pair<double, double> cases[] = {
        {0, 1.25}, {-3, 1.25}, {1.25, 1.25}, {2.5, 2.5}, {4, 4}, {9, 4},
        {std::numeric_limits<double>::infinity(), 4}, {-std::numeric_limits<double>::infinity(), 1.25},
        {std::numeric_limits<double>::quiet_NaN(), 2}};
    for (const auto& [value, clamped] : cases) EXPECT_EQ(zoom.clamp(value), clamped) << value;
}

}  // namespace
}  // namespace reelwright

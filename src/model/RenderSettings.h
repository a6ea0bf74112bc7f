#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <variant>

#include "model/SettingRanges.h"

namespace reelwright {

/// An opaque colour, components in 0...1.
struct RGB {
    double r = 0;
    double g = 0;
    double b = 0;
    friend bool operator==(const RGB&, const RGB&) = default;
};

/// One of the fixed two-colour diagonal gradients.
struct GradientPreset {
    std::string_view name;
    RGB from;  ///< colour at the canvas's top-left corner
    RGB to;    ///< colour at the canvas's bottom-right corner

    /// The six presets, index = position.
    static const std::array<GradientPreset, 6> all;

    /// The preset of a gradient index, clamped to 0...5.
    static const GradientPreset& at(std::int64_t index);
};

/// What fills the canvas behind the screen picture: a gradient preset by index,
/// or the user's own picture.
class BackgroundStyle {
public:
    static BackgroundStyle gradient(std::int64_t index) { return BackgroundStyle(index); }
    static BackgroundStyle image(std::filesystem::path file) { return BackgroundStyle(std::move(file)); }

    bool isGradient() const { return std::holds_alternative<std::int64_t>(value_); }
    bool isImage() const { return !isGradient(); }
    /// The preset index as stored (unclamped); 0 for an image.
    std::int64_t gradientIndex() const { return isGradient() ? std::get<std::int64_t>(value_) : 0; }
    /// The picture's location; empty for a gradient.
    std::filesystem::path imageFile() const { return isImage() ? std::get<std::filesystem::path>(value_) : std::filesystem::path{}; }

    friend bool operator==(const BackgroundStyle&, const BackgroundStyle&) = default;

private:
    explicit BackgroundStyle(std::int64_t index) : value_(index) {}
    explicit BackgroundStyle(std::filesystem::path file) : value_(std::move(file)) {}
    std::variant<std::int64_t, std::filesystem::path> value_;
};

/// Every user choice about the output. A plain value; not clamped here: each
/// consumer accepts any value of a field's type. The numeric fields' spans and first
/// values are in `SettingRanges`.
struct RenderSettings {
    /// camera zoom inside a zoom segment
    double zoomLevel = SettingRanges::zoomLevel.initial;
    /// seconds the camera stays in after the last activity
    double idleTimeout = SettingRanges::idleTimeout.initial;
    bool clicksOnly = false;         ///< only clicks (and followed typing) open zoom segments
    /// typing found in the movie opens zoom segments and the camera keeps the caret in view
    bool followTyping = false;
    bool motionBlur = true;
    bool clickSounds = true;
    bool keyboardSounds = true;
    /// drawn pointer size relative to its natural size
    double cursorScale = SettingRanges::cursorScale.initial;
    /// 0 follows the samples closely, 1 is smoothest
    double cursorSmoothing = SettingRanges::cursorSmoothing.initial;
    /// margin as a fraction of the canvas width
    double padding = SettingRanges::padding.initial;
    BackgroundStyle background = BackgroundStyle::gradient(0);
    /// 0...1, image backgrounds only
    double backgroundBlur = SettingRanges::backgroundBlur.initial;
    std::int64_t outputWidth = 1920; ///< largest canvas width of an export, pixels
    std::int64_t fps = 60;           ///< export and preview frame rate
    /// Levels of the recorded sound tracks in the export, 1 as recorded, 0 silent.
    double narrationVolume = SettingRanges::narrationVolume.initial;
    double desktopVolume = SettingRanges::desktopVolume.initial;
    /// Silences a track without losing its level.
    bool narrationMuted = false;
    bool desktopMuted = false;
    /// Steady background noise (fans, hiss) taken out of the narration.
    bool reduceNoise = false;
    /// In sped-up pieces the recorded sound is silent instead of played faster at its pitch.
    bool muteSpedUpSound = false;

    friend bool operator==(const RenderSettings&, const RenderSettings&) = default;
};

}  // namespace reelwright

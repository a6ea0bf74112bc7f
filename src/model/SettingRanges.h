#pragma once

#include <array>
#include <string_view>

namespace reelwright {

/// The span a numeric setting may take and the value a new recording starts with. The
/// editor's sliders show exactly this span and the settings' validation clamps to it, so a
/// value the sidebar could never produce never reaches the renderer from elsewhere either.
struct SettingRange {
    std::string_view name;  ///< the field's name in `RenderSettings`
    double from = 0;        ///< smallest value, in the field's own units
    double to = 1;          ///< largest value
    double initial = 0;     ///< the value before the user changes it

    /// `value` moved into from...to; a value that is not a number becomes `initial`.
    double clamp(double value) const;
};

namespace SettingRanges {

inline constexpr SettingRange zoomLevel{"zoomLevel", 1.25, 4.0, 2.0};          // times the screen
inline constexpr SettingRange idleTimeout{"idleTimeout", 0.5, 5.0, 1.5};       // seconds
inline constexpr SettingRange cursorScale{"cursorScale", 1.0, 3.0, 1.6};       // times the natural size
inline constexpr SettingRange cursorSmoothing{"cursorSmoothing", 0.0, 1.0, 0.5};
inline constexpr SettingRange padding{"padding", 0.0, 0.15, 0.05};             // fraction of the width
inline constexpr SettingRange backgroundBlur{"backgroundBlur", 0.0, 1.0, 0.0};
inline constexpr SettingRange narrationVolume{"narrationVolume", 0.0, 1.0, 1.0};  // 1: as recorded
inline constexpr SettingRange desktopVolume{"desktopVolume", 0.0, 1.0, 1.0};

/// Every ranged setting.
inline constexpr std::array<SettingRange, 8> all{zoomLevel, idleTimeout,    cursorScale,     cursorSmoothing,
                                                 padding,   backgroundBlur, narrationVolume, desktopVolume};

/// The range of the setting called `name`; null for a setting without one.
const SettingRange* find(std::string_view name);

}  // namespace SettingRanges

}  // namespace reelwright

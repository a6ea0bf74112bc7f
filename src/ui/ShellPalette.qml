import QtQuick

// The system palette with the shades every view derives from it, so that a change of the
// desktop's light or dark theme, or of a shade, is made in one place.
SystemPalette {
    /// Captions, slider values and notes: the window's text, dimmed.
    readonly property color secondaryText: shade(0.55)
    /// The hairlines between areas.
    readonly property color separator: shade(0.15)
    /// The faint fill behind placeholders and rows.
    readonly property color wash: shade(0.06)

    /// The window's text colour at `alpha`.
    function shade(alpha) { return Qt.rgba(windowText.r, windowText.g, windowText.b, alpha) }
}

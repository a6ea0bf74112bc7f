import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Reelwright

// A titled slider for a numeric setting: the title at the left, the value in `format`
// (scaled by `displayScale`) at the right, and a continuous slider over `from` … `to`.
ColumnLayout {
    id: root
    property string title
    property real value
    property real from: 0
    property real to: 1
    property string format: "%.1f"
    property real displayScale: 1
    /// The user moved the slider to `value`.
    signal edited(real value)

    readonly property alias slider: slider
    readonly property string valueText: EditorText.sliderValue(format, value, displayScale)

    spacing: 4
    SystemPalette { id: pal }

    RowLayout {
        Layout.fillWidth: true
        Label {
            text: root.title
            font.pixelSize: 12
            color: pal.windowText
        }
        Item { Layout.fillWidth: true }
        Label {
            text: root.valueText
            font.pixelSize: 12
            color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.55)
        }
    }
    Slider {
        id: slider
        Layout.fillWidth: true
        from: root.from
        to: root.to
        value: root.value
        onMoved: root.edited(value)
        Accessible.name: root.title
        // Read by the accessibility bridge under these names (Slider calls them from/to).
        readonly property real minimumValue: from
        readonly property real maximumValue: to
    }
}

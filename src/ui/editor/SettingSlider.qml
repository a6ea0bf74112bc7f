import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Reelwright

// A titled slider for the numeric setting `setting`: the title at the left, the value in
// `format` (scaled by `displayScale`) at the right, and a continuous slider over the span
// the model gives for that setting. Moving it writes the setting.
ColumnLayout {
    id: root
    property AppModel model
    /// The setting's name in the model's settings.
    property string setting
    property string title
    property string format: "%.1f"
    property real displayScale: 1

    readonly property real value: model ? model.settings[setting] : 0
    readonly property real from: model?.settingRanges[setting]?.from ?? 0
    readonly property real to: model?.settingRanges[setting]?.to ?? 1

    readonly property alias slider: slider
    readonly property string valueText: EditorText.sliderValue(format, value, displayScale)

    spacing: 4
    ShellPalette { id: pal }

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
            color: pal.secondaryText
        }
    }
    Slider {
        id: slider
        Layout.fillWidth: true
        from: root.from
        to: root.to
        value: root.value
        onMoved: root.model.setSetting(root.setting, value)
        // A drag is one undo step: every value between press and release belongs to it.
        onPressedChanged: pressed ? root.model.beginGesture() : root.model.commitGesture()
        Accessible.name: root.title
        // Read by the accessibility bridge under these names (Slider calls them from/to).
        readonly property real minimumValue: from
        readonly property real maximumValue: to
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Reelwright

// One choice of the export dialog: its title over a row of radio buttons, one per name.
// The buttons show `current` and report a pick through `chosen`; they keep no state.
ColumnLayout {
    id: row
    property string title
    property var names: []
    property int current: -1
    signal chosen(int index)
    spacing: 4
    Layout.fillWidth: true
    ShellPalette { id: pal }

    Label {
        text: row.title
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: pal.windowText
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Flow {
        Layout.fillWidth: true
        spacing: 4
        Accessible.role: Accessible.Grouping
        Accessible.name: row.title
        Repeater {
            model: row.names
            RadioButton {
                id: choice
                required property var modelData
                required property int index
                text: String(modelData)
                // Only the model decides what is checked: a click asks, the binding shows.
                autoExclusive: false
                checked: row.current === index
                onClicked: {
                    row.chosen(index)
                    checked = Qt.binding(function() { return row.current === choice.index })
                }
                Accessible.name: text
                Accessible.description: row.title
                Accessible.onPressAction: row.chosen(index)
            }
        }
    }
}

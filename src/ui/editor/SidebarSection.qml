import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Reelwright

// A titled group of the sidebar: the title in capitals over its controls.
ColumnLayout {
    id: section
    property string title
    default property alias content: body.data
    spacing: 12
    Layout.fillWidth: true
    ShellPalette { id: pal }

    Label {
        text: section.title.toUpperCase()
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: pal.secondaryText
        Accessible.role: Accessible.Heading
    }
    ColumnLayout {
        id: body
        Layout.fillWidth: true
        spacing: 12
    }
}

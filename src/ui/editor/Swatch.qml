import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Reelwright

// A background tile: its content in a rounded rectangle, an accent border when selected,
// its help text as tooltip and accessible name.
AbstractButton {
    id: tile
    property bool selected
    property string help
    /// The colour around the tile, painted over the content's corners.
    property color behind: pal.window
    default property alias content: holder.data
    signal activated()

    ShellPalette { id: pal }

    Layout.fillWidth: true
    Layout.minimumWidth: 10
    Layout.preferredWidth: 10
    implicitHeight: 38
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    onClicked: activated()
    Accessible.role: Accessible.Button
    Accessible.name: help
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: if (enabled) activated()

    ToolTip.text: help
    ToolTip.visible: hovered && help !== ""
    ToolTip.delay: 600

    contentItem: Item {}
    background: Item {}
    // The content and what is painted over it are children of the tile: an alias into the
    // background would have it made at once instead of deferred.
    Item {
        id: holder
        anchors.fill: parent
        clip: true
    }
    CornerMask {
        radius: 7
        color: tile.behind
    }
    Rectangle {
        anchors.fill: parent
        radius: 7
        color: "transparent"
        border.width: tile.selected ? 2.5 : 1
        border.color: tile.selected ? pal.highlight
                                    : pal.shade(0.12)
    }
    Rectangle {  // keyboard focus ring
        anchors.fill: parent
        anchors.margins: -2
        radius: 9
        visible: tile.visualFocus
        color: "transparent"
        border.width: 1
        border.color: pal.highlight
    }
}

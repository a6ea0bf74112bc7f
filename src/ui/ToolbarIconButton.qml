import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// A round icon button of the toolbar: the symbol in 85 % of the text colour over a circle
// that appears while hovered; named after its tooltip, since it shows no text.
AbstractButton {
    id: button
    property string help
    /// The tooltip, where it says more than the name.
    property string tip: help
    property url symbol
    signal activated()

    implicitWidth: 34
    implicitHeight: 34
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    text: help
    onClicked: activated()
    Accessible.role: Accessible.Button
    Accessible.name: help
    Accessible.description: tip !== help ? tip : ""
    Accessible.onPressAction: if (enabled) activated()

    ToolTip.text: tip
    ToolTip.visible: hovered && tip !== ""
    ToolTip.delay: 600

    ShellPalette { id: pal }

    background: Rectangle {
        radius: width / 2
        color: pal.windowText
        opacity: button.hovered ? 0.12 : 0
    }
    // The symbols are drawn in black; IconImage tints them with the palette, light or dark.
    contentItem: Item {
        IconImage {
            anchors.centerIn: parent
            source: button.symbol
            sourceSize.width: 16; sourceSize.height: 16
            color: pal.windowText
            opacity: 0.85
        }
    }
    scale: pressed ? 0.94 : 1.0
    Behavior on scale { SpringAnimation { spring: 6; damping: 0.35; epsilon: 0.005 } }
}

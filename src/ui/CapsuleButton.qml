import QtQuick
import QtQuick.Controls

// The toolbar's red capsule button (Record, Stop): a white glyph and the text on a red
// gradient; the whole capsule takes the press.
AbstractButton {
    id: button
    property bool squareGlyph: false
    property string help
    signal activated()

    implicitHeight: 36
    implicitWidth: implicitContentWidth + 32
    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    onClicked: activated()
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: help
    Accessible.onPressAction: if (enabled) activated()

    ToolTip.text: help
    ToolTip.visible: hovered && help !== ""
    ToolTip.delay: 600

    background: Rectangle {
        radius: height / 2
        gradient: Gradient {
            GradientStop { position: 0; color: button.hovered ? "#ff5a4f" : "#ff4438" }
            GradientStop { position: 1; color: button.hovered ? "#e3372d" : "#d42a20" }
        }
    }
    contentItem: Item {
        implicitWidth: childrenRect.width
        Row {
            anchors.centerIn: parent
            spacing: 7
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: button.squareGlyph ? 10 : 9
                height: width
                radius: button.squareGlyph ? 2.5 : width / 2
                color: "white"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                color: "white"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                Accessible.ignored: true
            }
        }
    }
    scale: pressed ? 0.94 : 1.0
    Behavior on scale { SpringAnimation { spring: 6; damping: 0.35; epsilon: 0.005 } }
}

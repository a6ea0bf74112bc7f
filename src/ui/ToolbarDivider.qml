import QtQuick

// A thin upright line between groups of the toolbar.
Item {
    implicitWidth: 5
    implicitHeight: 22
    ShellPalette { id: pal }
    Rectangle {
        anchors.centerIn: parent
        width: 1
        height: 22
        color: pal.windowText
        opacity: 0.15
    }
}

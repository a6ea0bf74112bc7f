import QtQuick
import QtQuick.Controls

// The push button of every window: works the same by pointer, keyboard and the
// accessibility "Press" action, and is named by its text.
Button {
    id: button
    signal activated()
    onClicked: activated()
    Accessible.name: text
    Accessible.onPressAction: if (enabled) activated()
}

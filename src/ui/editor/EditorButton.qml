import QtQuick
import QtQuick.Controls

// A push button that also works through the accessibility "Press" action, named by its text.
Button {
    id: button
    signal activated()
    onClicked: activated()
    Accessible.name: text
    Accessible.onPressAction: if (enabled) activated()
}

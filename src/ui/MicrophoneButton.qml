import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Qt.labs.platform as Platform
import Reelwright

// The toolbar's microphone: a button with a menu of the sound server's inputs ("No
// microphone", then each by its description), listed afresh each time it opens. A menu of
// its own window, since the toolbar's window is only as tall as the bar. Without a sound
// server the button is off and says so.
ToolbarIconButton {
    id: button
    required property SoundChoicesModel sound

    readonly property bool chosen: sound.microphone !== ""
    symbol: "qrc:/qt/qml/Reelwright/icons/microphone.svg"
    enabled: sound.serverAvailable
    opacity: enabled ? (chosen ? 1 : 0.7) : 0.4
    help: "Microphone: " + sound.microphoneLabel
    tip: enabled ? "Microphone: " + sound.microphoneLabel + ". Choose the microphone to record" : sound.serverProblem
    Accessible.description: enabled ? "Choose the microphone to record" : sound.serverProblem

    onActivated: {
        sound.refresh()
        menu.open(button)
    }

    Rectangle {  // the dot of a chosen microphone
        visible: button.chosen && button.enabled
        width: 7; height: 7; radius: 3.5
        color: "#ff3b30"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 6
    }

    Platform.Menu {
        id: menu
        title: "Microphone"
        Platform.MenuItemGroup { id: choices; exclusive: true }
        Platform.MenuItem {
            text: "No microphone"
            checkable: true
            checked: !button.chosen
            group: choices
            onTriggered: button.sound.chooseMicrophone("")
        }
        Platform.MenuSeparator {}
    }
    // The inputs, after "No microphone": replaced whenever the server lists them again.
    Instantiator {
        model: button.sound.microphones
        delegate: Platform.MenuItem {
            required property var modelData
            text: modelData.description
            checkable: true
            checked: button.sound.microphone === modelData.name
            group: choices
            onTriggered: button.sound.chooseMicrophone(modelData.name)
        }
        onObjectAdded: (index, object) => menu.insertItem(index + 2, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Reelwright

// While counting down and recording: the chosen sound's symbols with their live levels. The
// microphone's is red while it is open, so the user always sees when it records.
RowLayout {
    id: indicators
    required property SoundChoicesModel sound
    spacing: 4
    visible: sound.microphone !== "" || sound.desktopSound

    ShellPalette { id: pal }

    Rectangle {
        id: micDot
        objectName: "microphoneIndicator"
        visible: indicators.sound.microphone !== ""
        implicitWidth: 26; implicitHeight: 26
        radius: 13
        color: indicators.sound.microphoneLive ? "#ff3b30" : "transparent"
        border.width: indicators.sound.microphoneLive ? 0 : 1
        border.color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.4)
        Accessible.role: Accessible.Indicator
        Accessible.name: indicators.sound.microphoneLive ? "Microphone on: " + indicators.sound.microphoneLabel
                                                          : "Microphone not recording: " + indicators.sound.microphoneLabel
        IconImage {
            anchors.centerIn: parent
            source: "qrc:/qt/qml/Reelwright/icons/microphone.svg"
            sourceSize.width: 14; sourceSize.height: 14
            color: indicators.sound.microphoneLive ? "white" : pal.windowText
        }
        HoverHandler { id: micHover }
        ToolTip.text: micDot.Accessible.name
        ToolTip.visible: micHover.hovered
        ToolTip.delay: 600
    }
    SoundLevelMeter {
        objectName: "microphoneLevel"
        visible: indicators.sound.microphone !== ""
        name: "Microphone level"
        level: indicators.sound.microphoneLevel
    }
    IconImage {
        visible: indicators.sound.desktopSound
        Layout.leftMargin: 4
        source: "qrc:/qt/qml/Reelwright/icons/speaker.svg"
        sourceSize.width: 14; sourceSize.height: 14
        color: pal.windowText
        opacity: 0.85
        Accessible.role: Accessible.Indicator
        Accessible.name: "Desktop sound on"
    }
    SoundLevelMeter {
        objectName: "desktopLevel"
        visible: indicators.sound.desktopSound
        name: "Desktop sound level"
        level: indicators.sound.desktopLevel
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Reelwright

// Inline controls over the picture: play/pause, the position, a scrub bar and the
// full-screen toggle.
Rectangle {
    id: controls
    property PreviewController player
    property bool fullScreen: false
    signal toggleFullScreen()

    readonly property bool playing: player ? player.playing : false
    readonly property real duration: player ? player.duration : 0
    readonly property real currentTime: player ? player.currentTime : 0

    implicitHeight: 36
    radius: 8
    color: Qt.rgba(0.08, 0.08, 0.08, 0.72)

    component OverlayButton: ToolButton {
        id: b
        property string name
        signal activated()
        onClicked: activated()
        hoverEnabled: true
        icon.color: "white"
        icon.width: 16; icon.height: 16
        display: AbstractButton.IconOnly
        text: name
        Accessible.name: name
        Accessible.onPressAction: activated()
        ToolTip.text: name
        ToolTip.visible: hovered
        ToolTip.delay: 600
        // The style's own hover fill is light: over it the white symbol would vanish.
        background: Rectangle {
            implicitWidth: 28
            implicitHeight: 28
            radius: 6
            color: "white"
            opacity: b.down ? 0.28 : b.hovered ? 0.16 : 0
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        spacing: 6
        OverlayButton {
            objectName: "playPauseButton"
            name: controls.playing ? "Pause" : "Play"
            icon.source: controls.playing ? "qrc:/qt/qml/Reelwright/icons/editor-pause.svg" : "qrc:/qt/qml/Reelwright/icons/editor-play.svg"
            onActivated: if (controls.player) controls.player.togglePlay()
        }
        Label {
            text: EditorText.playerTime(controls.currentTime)
            color: "white"
            font.pixelSize: 11
        }
        Slider {
            id: scrub
            objectName: "scrubBar"
            Layout.fillWidth: true
            from: 0
            to: Math.max(controls.duration, 0.001)
            value: controls.currentTime
            onMoved: controls.player.seek(value)
            Accessible.name: "Playback position"
            // Read by the accessibility bridge under these names (Slider calls them from/to).
            readonly property real minimumValue: from
            readonly property real maximumValue: to
        }
        Label {
            text: EditorText.playerTime(controls.duration)
            color: "white"
            font.pixelSize: 11
        }
        OverlayButton {
            objectName: "fullScreenButton"
            name: controls.fullScreen ? "Exit Full Screen" : "Enter Full Screen"
            icon.source: controls.fullScreen ? "qrc:/qt/qml/Reelwright/icons/editor-fullscreen-exit.svg"
                                             : "qrc:/qt/qml/Reelwright/icons/editor-fullscreen.svg"
            onActivated: controls.toggleFullScreen()
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Reelwright

// The floating recording toolbar: a translucent capsule near the bottom of the screen that
// never takes the keyboard focus. Idle it offers Record; Record counts 3-2-1 and starts the
// recording; recording it shows the pulsing dot, the time, discard and Stop. It is a window
// of this process, so the recorder leaves it out of the movie and the tracker ignores input
// aimed at it.
Window {
    id: toolbar
    required property AppModel model
    required property ShellContext shell

    readonly property bool recording: model.phase === AppModel.Phase.recording

    title: "Reelwright Toolbar"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    width: 520
    height: 96
    // A translucent colour asks for a window with alpha, decided once, when it is made.
    color: blended ? "transparent" : pal.window
    visible: false

    // A countdown must not start a recording from a toolbar the user has closed.
    onVisibleChanged: {
        if (!visible) {
            toolbar.countdown.cancel()
        } else {
            reshape()
            toolbar.model.soundChoices.refresh()  // so that a missing sound server shows at once
        }
    }

    // Where nothing blends translucent windows (X11 without a compositing manager) the
    // transparent corners would show black: the window is opaque and takes the capsule's
    // shape instead.
    readonly property bool blended: shell.windowsBlend()
    function reshape() {
        if (visible && !blended) shell.shapeWindow(toolbar, Qt.rect(bar.x, bar.y, bar.width, bar.height))
    }

    readonly property Countdown countdown: model.countdown

    ShellPalette { id: pal }

    // The bar's own shadow (the window has none).
    Rectangle {
        anchors.horizontalCenter: bar.horizontalCenter
        y: bar.y + 6
        width: bar.width
        height: bar.height
        radius: height / 2
        color: "black"
        opacity: 0.18
    }

    Rectangle {
        id: bar
        anchors.centerIn: parent
        height: 52
        width: controls.implicitWidth + 16
        radius: height / 2
        color: Qt.rgba(pal.window.r, pal.window.g, pal.window.b, toolbar.blended ? 0.86 : 1)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.25)
        Behavior on width { NumberAnimation { duration: 250; easing.type: Easing.OutBack; easing.overshoot: 0.8 } }
        onWidthChanged: toolbar.reshape()
        onXChanged: toolbar.reshape()

        // Dragging the background moves the window. On X11 the window follows the pointer
        // itself: a window manager's move that arrives after a quick tap's release would hold
        // on to the pointer until the next click. Elsewhere the compositor moves it, tied to
        // the press, else the window follows the pointer too.
        MouseArea {
            anchors.fill: parent
            property point pressedAt
            property bool manual: false
            onPressed: function(mouse) {
                manual = Qt.platform.pluginName === "xcb" || !toolbar.startSystemMove()
                pressedAt = Qt.point(mouse.x, mouse.y)
            }
            onPositionChanged: function(mouse) {
                if (!manual || !pressed) return
                toolbar.x += mouse.x - pressedAt.x
                toolbar.y += mouse.y - pressedAt.y
            }
        }

        Loader {
            id: controls
            anchors.centerIn: parent
            sourceComponent: toolbar.recording ? recordingControls
                           : toolbar.countdown.running ? countdownControls : idleControls
        }
    }

    Component {
        id: idleControls
        RowLayout {
            spacing: 6
            ToolbarIconButton {
                symbol: "qrc:/qt/qml/Reelwright/icons/xmark.svg"
                help: "Close toolbar"
                onActivated: toolbar.model.hideRecorder()
            }
            ToolbarDivider {}
            RowLayout {
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                spacing: 6
                HoverHandler { id: screenHover }
                ToolTip.text: "Records the screen the pointer is on"
                ToolTip.visible: screenHover.hovered
                ToolTip.delay: 600
                IconImage {
                    source: "qrc:/qt/qml/Reelwright/icons/display.svg"
                    sourceSize.width: 16; sourceSize.height: 16
                    color: pal.windowText
                    opacity: 0.85
                }
                Label {
                    text: "Screen"
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    opacity: 0.85
                }
            }
            // X11 shows every program's input; on Wayland it takes access to the input devices.
            ToolbarIconButton {
                id: keyboardIndicator
                readonly property bool granted: toolbar.model.keyboardAccess
                symbol: "qrc:/qt/qml/Reelwright/icons/keyboard.svg"
                help: granted ? "Keyboard sounds on: typing is captured (timing only, never the keys)"
                              : "Keyboard sounds need access to the input devices. " + toolbar.model.keyboardAccessHint
                opacity: granted ? 1 : 0.75
                onActivated: if (!granted) toolbar.model.openAccessibilitySettings()
                Rectangle {  // the orange dot of missing access
                    visible: !keyboardIndicator.granted
                    width: 8; height: 8; radius: 4
                    color: "#ff9500"
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 6
                }
            }
            MicrophoneButton {
                objectName: "microphoneButton"
                sound: toolbar.model.soundChoices
            }
            ToolbarIconButton {
                objectName: "desktopSoundToggle"
                readonly property bool on: toolbar.model.soundChoices.desktopSound
                symbol: "qrc:/qt/qml/Reelwright/icons/speaker.svg"
                checkable: true
                checked: on
                enabled: toolbar.model.soundChoices.serverAvailable
                opacity: enabled ? (on ? 1 : 0.7) : 0.4
                help: "Desktop sound"
                tip: !enabled ? toolbar.model.soundChoices.serverProblem
                     : on ? "Desktop sound on: what the computer plays is recorded"
                          : "Desktop sound off: record what the computer plays"
                Accessible.checkable: true
                Accessible.checked: on
                Accessible.description: !enabled ? toolbar.model.soundChoices.serverProblem : ""
                onActivated: toolbar.model.soundChoices.desktopSound = !on
                Rectangle {  // highlighted while on
                    anchors.fill: parent
                    radius: width / 2
                    color: "transparent"
                    border.width: parent.on ? 1.5 : 0
                    border.color: "#34c759"
                }
            }
            CapsuleButton {
                text: "Record"
                help: "Start recording after a 3-second countdown"
                onActivated: toolbar.countdown.start()
            }
            ToolbarDivider {}
            ToolbarIconButton {
                symbol: "qrc:/qt/qml/Reelwright/icons/rectangle-stack.svg"
                help: "Open editor & recordings"
                onActivated: toolbar.model.hideRecorder()
            }
        }
    }

    Component {
        id: countdownControls
        RowLayout {
            spacing: 6
            Label {
                objectName: "countdownNumber"
                Layout.preferredWidth: 44
                horizontalAlignment: Text.AlignHCenter
                text: toolbar.countdown.value
                font.pixelSize: 22
                font.bold: true
            }
            SoundIndicators {
                sound: toolbar.model.soundChoices
            }
            Label {
                Layout.rightMargin: 6
                text: "Get ready…"
                font.pixelSize: 13
                font.weight: Font.Medium
                opacity: 0.7
            }
            ToolbarIconButton {
                symbol: "qrc:/qt/qml/Reelwright/icons/xmark.svg"
                help: "Cancel"
                onActivated: toolbar.countdown.cancel()
            }
        }
    }

    Component {
        id: recordingControls
        RowLayout {
            id: recordingRow
            spacing: 6
            property date now: new Date()
            Timer {
                interval: 250
                repeat: true
                running: true
                triggeredOnStart: true
                onTriggered: recordingRow.now = new Date()
            }
            RowLayout {
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                spacing: 8
                Rectangle {
                    width: 10
                    height: 10
                    radius: 5
                    color: "#ff3b30"
                    opacity: toolbar.shell.dotBright(toolbar.model.recordingSince, recordingRow.now) ? 1.0 : 0.35
                    Behavior on opacity { NumberAnimation { duration: 400; easing.type: Easing.InOutQuad } }
                }
                Label {
                    objectName: "toolbarClock"
                    text: toolbar.shell.clockText(toolbar.model.recordingSince, recordingRow.now)
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    font.family: "DejaVu Sans Mono"
                }
            }
            SoundIndicators {
                sound: toolbar.model.soundChoices
            }
            ToolbarDivider {}
            ToolbarIconButton {
                symbol: "qrc:/qt/qml/Reelwright/icons/trash.svg"
                help: "Discard recording"
                tip: "Discard recording: it goes to the trash, from where it can be restored"
                onActivated: toolbar.model.discardRecording()
            }
            CapsuleButton {
                text: "Stop"
                squareGlyph: true
                help: toolbar.model.stopShortcut ? "Stop recording (" + toolbar.model.stopShortcut + ")" : "Stop recording"
                onActivated: toolbar.model.stopRecording()
            }
        }
    }
}

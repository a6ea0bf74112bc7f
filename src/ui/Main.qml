import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Reelwright

// The main window: the editor once a recording is open, otherwise a small centred panel
// telling what happens (start screen, progress, recording clock, failure).
ApplicationWindow {
    id: window
    required property AppModel model
    required property ShellContext shell

    readonly property int phase: model.phase
    readonly property bool recording: phase === AppModel.Phase.recording
    readonly property bool editing: phase === AppModel.Phase.editing

    title: "Reelwright"
    width: 1180
    height: 760
    minimumWidth: 820
    minimumHeight: 540
    visible: true

    // Once the window exists it reports itself; an idle model then hands over to the toolbar.
    // (Qt 6.4's type descriptions make Qt.callLater a value, not a method.)
    Component.onCompleted: Qt.callLater(function() { window.model.attachMainWindow(window) }) // qmllint disable type

    ShellPalette { id: pal }

    // The commands live at the window so their shortcuts work with the menu closed.
    Action {
        id: newRecordingAction
        text: "New Recording"
        shortcut: "Ctrl+N"
        enabled: !window.model.isBusy
        onTriggered: window.model.showRecorder()
    }
    Action {
        id: startStopAction
        text: window.recording ? "Stop Recording" : "Start Recording"
        shortcut: "Ctrl+Shift+R"
        enabled: window.recording || !window.model.isBusy
        // The model reads the phase again: it may have changed since the title was shown.
        onTriggered: window.model.toggleRecording()
    }
    Action {
        id: openAction
        text: "Open Recording…"
        shortcut: "Ctrl+O"
        enabled: !window.model.isBusy
        onTriggered: window.model.openRecording()
    }
    Action {
        id: exportAction
        text: "Export…"
        shortcut: "Ctrl+E"
        enabled: window.editing && window.model.hasSession && !window.model.exporting && window.model.exportRefusal === ""
        onTriggered: window.model.askExportChoices()
    }
    // Editing: each one call of the model at the playhead; off while nothing is open or an
    // export runs (the export keeps its own copy of the project).
    readonly property bool canEdit: window.editing && window.model.hasSession && !window.model.exporting
    Action {
        id: undoAction
        text: window.model.undoText
        shortcut: "Ctrl+Z"
        enabled: window.canEdit && window.model.canUndo
        onTriggered: window.model.undo()
    }
    Action {
        id: redoAction
        text: window.model.redoText
        shortcut: "Ctrl+Shift+Z"
        enabled: window.canEdit && window.model.canRedo
        onTriggered: window.model.redo()
    }
    Action {
        id: splitAction
        text: "Split at Playhead"
        shortcut: "S"
        enabled: window.canEdit
        onTriggered: window.model.splitAtPlayhead()
    }
    Action {
        id: deletePieceAction
        text: "Delete Piece"
        shortcut: "Delete"
        enabled: window.canEdit
        // The piece or zoom selected on the timeline, else the piece under the playhead.
        onTriggered: window.model.timeline.deleteSelectedOrAtPlayhead()
    }
    // Backspace deletes as Delete does; the menu shows Delete.
    Shortcut {
        sequence: "Backspace"
        enabled: deletePieceAction.enabled
        onActivated: deletePieceAction.trigger()
    }
    Action {
        id: addZoomAction
        text: "Add Zoom at Playhead"
        shortcut: "Z"
        enabled: window.canEdit
        onTriggered: window.model.addZoomAtPlayhead()
    }
    Action {
        id: resetZoomsAction
        text: "Reset Zooms"
        enabled: window.canEdit
        onTriggered: window.model.resetZooms()
    }
    Action {
        id: quitAction
        text: "Quit"
        shortcut: "Ctrl+Q"
        onTriggered: Qt.quit()
    }

    // A menu entry with its action's keys at the right, as desktop menus show them. Qt 6.4's
    // accessibility bridge reports every Quick item as enabled: a command that is off leaves
    // the accessibility tree, so that no screen reader offers it; the keys are its description.
    component CommandItem: MenuItem {
        id: command
        readonly property string keys: action && action.shortcut ? String(action.shortcut) : ""
        Accessible.name: text
        Accessible.description: keys
        Accessible.ignored: !enabled
        contentItem: RowLayout {
            spacing: 28
            Label {
                Layout.fillWidth: true
                text: command.text
                color: command.highlighted ? command.palette.highlightedText : command.palette.text
                Accessible.ignored: true
            }
            Label {
                objectName: "menuKeys"
                text: command.keys
                color: command.highlighted ? command.palette.highlightedText : command.palette.text
                opacity: 0.6
                Accessible.ignored: true
            }
        }
    }

    // An entry of the Piece Speed menu: the piece under the playhead plays `speed` times as fast.
    component SpeedItem: MenuItem {
        property real speed: 1
        text: speed + "×"
        enabled: window.canEdit
        Accessible.name: "Speed " + text
        Accessible.ignored: !enabled
        onTriggered: window.model.setPieceSpeed(speed)
    }

    menuBar: MenuBar {
        Menu {
            title: "File"
            CommandItem { action: newRecordingAction }
            CommandItem { action: startStopAction }
            CommandItem { action: openAction }
            MenuSeparator {}
            CommandItem { action: exportAction }
            MenuSeparator {}
            CommandItem { action: quitAction }
        }
        Menu {
            title: "Edit"
            CommandItem { objectName: "undoItem"; action: undoAction }
            CommandItem { objectName: "redoItem"; action: redoAction }
            MenuSeparator {}
            CommandItem { action: splitAction }
            CommandItem { action: deletePieceAction }
            Menu {
                title: "Piece Speed"
                SpeedItem { speed: 1 }
                SpeedItem { speed: 1.5 }
                SpeedItem { speed: 2 }
                SpeedItem { speed: 4 }
                SpeedItem { speed: 8 }
            }
            MenuSeparator {}
            CommandItem { action: addZoomAction }
            CommandItem { action: resetZoomsAction }
        }
    }

    // The editor, made only while a recording is open.
    Item {
        id: editorFace
        anchors.fill: parent
        visible: window.editing
        Accessible.role: Accessible.Pane
        Accessible.name: "Editor"

        Loader {
            id: editor
            anchors.fill: parent
            active: window.editing
            // Read from its file only when a recording opens, not compiled with this window at
            // every start.
            Component.onCompleted: setSource(Qt.resolvedUrl("editor/PreviewView.qml"), { model: window.model })
        }
    }

    // The home panel for every other phase, centred, 32 px in from the edges.
    Item {
        anchors.fill: parent
        anchors.margins: 32
        visible: !window.editing

        Loader {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            sourceComponent: {
                switch (window.phase) {
                case AppModel.Phase.starting: return startingFace
                case AppModel.Phase.recording: return recordingFace
                case AppModel.Phase.processing: return processingFace
                case AppModel.Phase.failed: return failedFace
                default: return idleFace
                }
            }
        }
    }

    Component {
        id: idleFace
        ColumnLayout {
            spacing: 16
            Image {
                Layout.alignment: Qt.AlignHCenter
                source: "qrc:/qt/qml/Reelwright/icons/record-circle.svg"
                sourceSize.width: 56; sourceSize.height: 56
                Accessible.ignored: true
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 540
                text: "Record your screen. Reelwright zooms in where you work and out when you stop."
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: pal.windowText
                opacity: 0.7
            }
            ShellButton {
                Layout.alignment: Qt.AlignHCenter
                text: "New Recording"
                palette.button: pal.highlight
                palette.buttonText: pal.highlightedText
                font.pixelSize: 15
                padding: 10
                leftPadding: 22
                rightPadding: 22
                enabled: newRecordingAction.enabled
                onActivated: newRecordingAction.trigger()
            }
            ShellButton {
                id: openPrevious
                Layout.alignment: Qt.AlignHCenter
                text: "Open Previous Recording…"
                flat: true
                hoverEnabled: true
                enabled: openAction.enabled
                onActivated: window.model.openRecording()
                contentItem: Label {
                    text: openPrevious.text
                    color: pal.highlight
                    font.underline: openPrevious.hovered
                }
                background: Item {}
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: window.model.windowsInRecordings
                      ? "Opens the floating recording toolbar. It hides when recording starts; stop from the tray icon."
                      : "Opens the floating recording toolbar. Reelwright windows never appear in recordings."
                font.pixelSize: 11
                color: pal.windowText
                opacity: 0.5
            }

            // The recordings made so far, newest first, the ones a crash cut short marked:
            // open one, show it in the file browser or move it to the trash.
            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                Layout.preferredWidth: 720
                visible: window.model.recentRecordings.count > 0
                spacing: 6
                Label {
                    text: "Recent recordings"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: pal.windowText
                    opacity: 0.7
                }
                ListView {
                    objectName: "recentList"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(contentHeight, 300)
                    clip: true
                    spacing: 6
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    model: window.model.recentRecordings
                    delegate: Rectangle {
                        id: recentRow
                        required property string folder
                        required property string label
                        required property string madeText
                        required property real duration
                        required property bool recovered
                        required property url thumbnail
                        width: ListView.view.width - 12
                        implicitHeight: recentRowLayout.implicitHeight + 12
                        radius: 6
                        color: pal.wash
                        RowLayout {
                            id: recentRowLayout
                            anchors.fill: parent
                            anchors.margins: 6
                            spacing: 8
                            Image {
                                Layout.preferredWidth: 80
                                Layout.preferredHeight: 50
                                source: recentRow.thumbnail
                                fillMode: Image.PreserveAspectFit
                                asynchronous: true
                                Accessible.ignored: true
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Label {
                                    Layout.fillWidth: true
                                    text: recentRow.label
                                    elide: Text.ElideRight
                                    color: pal.windowText
                                }
                                RowLayout {
                                    spacing: 8
                                    Label {
                                        text: EditorText.playerTime(recentRow.duration)
                                        font.pixelSize: 11
                                        color: pal.windowText
                                        opacity: 0.6
                                    }
                                    Label {
                                        visible: recentRow.recovered
                                        text: "Recovered after a crash"
                                        font.pixelSize: 11
                                        color: "#c0392b"
                                    }
                                }
                            }
                            ShellButton {
                                text: "Open"
                                enabled: openAction.enabled
                                Accessible.name: "Open recording made " + recentRow.madeText
                                onActivated: window.model.openRecordingAt(recentRow.folder)
                            }
                            ShellButton {
                                text: "Show in Folder"
                                Accessible.name: "Show in folder recording made " + recentRow.madeText
                                onActivated: window.model.revealRecording(recentRow.folder)
                            }
                            ShellButton {
                                text: "Move to Trash"
                                enabled: !window.model.isBusy
                                Accessible.name: "Move to trash recording made " + recentRow.madeText
                                onActivated: window.model.trashRecording(recentRow.folder)
                            }
                        }
                    }
                }
                // No file manager answered Show in Folder: say so, and offer the path instead.
                RowLayout {
                    visible: window.model.unshownFolder !== ""
                    Layout.fillWidth: true
                    Label {
                        Layout.fillWidth: true
                        text: "The folder could not be shown: no file manager answered. It is "
                              + window.model.unshownFolder
                        wrapMode: Text.Wrap
                        font.pixelSize: 11
                        Accessible.name: text
                    }
                    ShellButton {
                        text: "Copy Path"
                        onActivated: window.model.copyUnshownFolder()
                    }
                }
            }
        }
    }

    Component {
        id: startingFace
        RowLayout {
            spacing: 10
            BusyIndicator { running: true; implicitWidth: 28; implicitHeight: 28 }
            Label { text: "Starting…" }
        }
    }

    Component {
        id: processingFace
        RowLayout {
            spacing: 10
            BusyIndicator { running: true; implicitWidth: 28; implicitHeight: 28 }
            Label { text: "Preparing preview…" }
        }
    }

    Component {
        id: recordingFace
        ColumnLayout {
            id: recordingColumn
            spacing: 16
            property date now: new Date()
            Timer {
                interval: 250
                repeat: true
                running: true
                triggeredOnStart: true
                onTriggered: recordingColumn.now = new Date()
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 10
                Image {
                    source: "qrc:/qt/qml/Reelwright/icons/record-fill.svg"
                    sourceSize.width: 32; sourceSize.height: 32
                    Accessible.ignored: true
                }
                Label {
                    objectName: "recordingClock"
                    text: window.shell.clockText(window.model.recordingSince, recordingColumn.now)
                    font.pixelSize: 32
                    font.weight: Font.DemiBold
                    font.family: "DejaVu Sans Mono"
                    color: "#ff3b30"
                }
            }
            // Where a screen cast would record the toolbar, this face is what stays in
            // sight while recording: the live microphone shows here too.
            SoundIndicators {
                Layout.alignment: Qt.AlignHCenter
                sound: window.model.soundChoices
            }
            ShellButton {
                Layout.alignment: Qt.AlignHCenter
                text: "Stop Recording"
                font.pixelSize: 15
                padding: 10
                leftPadding: 22
                rightPadding: 22
                palette.button: "#e0352b"
                palette.buttonText: "white"
                onActivated: window.model.stopRecording()
            }
        }
    }

    Component {
        id: failedFace
        ColumnLayout {
            spacing: 12
            Image {
                Layout.alignment: Qt.AlignHCenter
                source: "qrc:/qt/qml/Reelwright/icons/warning.svg"
                sourceSize.width: 40; sourceSize.height: 40
                Accessible.ignored: true
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 560
                text: window.model.failureText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                // No settings pane governs screen capture on Linux: the desktop asks again at
                // the next recording.
                ShellButton {
                    visible: window.model.failedForPermission
                    text: "Record Again"
                    onActivated: window.model.showRecorder()
                }
                ShellButton {
                    visible: window.model.failureKind === AppModel.FailureKind.rebuildableDescription
                    text: "Rebuild from Journal"
                    onActivated: window.model.rebuildRecording()
                }
                ShellButton {
                    text: "Back"
                    palette.button: pal.highlight
                    palette.buttonText: pal.highlightedText
                    onActivated: window.model.dismissFailure()
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Reelwright

// The editor: the live preview with the zoom timeline under it, and the settings sidebar
// at the right. Reads the application model and acts only through it and its player.
Rectangle {
    id: editor
    property AppModel model

    readonly property PreviewController player: model ? model.player : null
    /// The model's settings, a JS object of every setting by name.
    readonly property var settings: model ? model.settings : ({})
    readonly property color underPage: Qt.tint(pal.window, Qt.rgba(0, 0, 0, 0.07))

    ShellPalette { id: pal }
    color: underPage

    // The controls take the application's palette as it is now, also after a change of
    // the desktop's light or dark theme.
    palette.window: pal.window
    palette.windowText: pal.windowText
    palette.base: pal.base
    palette.alternateBase: pal.alternateBase
    palette.text: pal.text
    palette.button: pal.button
    palette.buttonText: pal.buttonText
    palette.light: pal.light
    palette.midlight: pal.midlight
    palette.mid: pal.mid
    palette.dark: pal.dark
    palette.shadow: pal.shadow
    palette.highlight: pal.highlight
    palette.highlightedText: pal.highlightedText
    palette.placeholderText: pal.placeholderText

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            objectName: "previewColumn"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 20
            spacing: 14

            // What became of a sound track that is not whole (a microphone unplugged mid-recording).
            Label {
                objectName: "soundNotice"
                visible: text !== ""
                Layout.fillWidth: true
                text: editor.model ? editor.model.soundNotice : ""
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: pal.secondaryText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PlayerView {
                id: playerView
                objectName: "playerView"
                Layout.fillWidth: true
                Layout.fillHeight: true
                player: editor.player
                aspect: editor.model ? editor.model.previewSize : Qt.size(16, 10)
                behind: editor.underPage
            }
            // Picking the selected zoom's fixed point over the picture: a click there, or the
            // arrow keys (Shift: ten times as far) and Enter; Escape leaves it as it was.
            FocusScope {
                id: pointPicker
                objectName: "pointPicker"
                readonly property TimelineModel edits: editor.model ? editor.model.timeline : null
                readonly property bool picking: edits !== null && edits.pickingPoint
                readonly property var zoom: edits ? edits.selectedZoomEntry : ({})
                /// Where the zoom's point is on the picture shown, fractions; null out of view.
                property var marker: null
                function placeMarker() {
                    marker = picking && editor.player && zoom.focusX !== undefined
                             ? editor.player.pictureFractionOf(zoom.focusX, zoom.focusY) : null
                }
                parent: playerView.picture
                anchors.fill: parent
                visible: picking
                onPickingChanged: { placeMarker(); if (picking) forceActiveFocus() }
                onZoomChanged: placeMarker()
                Connections {
                    target: editor.player
                    function onFrameChanged() { pointPicker.placeMarker() }
                }
                Accessible.role: Accessible.Canvas
                Accessible.name: "Fixed point picker"
                Accessible.description: "Click the point, or move it with the arrow keys and press Enter"
                Keys.onPressed: event => {
                    const step = event.modifiers & Qt.ShiftModifier ? 100 : 10
                    if (event.key === Qt.Key_Left) edits.moveSelectedZoomPoint(-step, 0)
                    else if (event.key === Qt.Key_Right) edits.moveSelectedZoomPoint(step, 0)
                    else if (event.key === Qt.Key_Up) edits.moveSelectedZoomPoint(0, -step)
                    else if (event.key === Qt.Key_Down) edits.moveSelectedZoomPoint(0, step)
                    else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Escape)
                        edits.pickingPoint = false
                    else return
                    event.accepted = true
                }
                Rectangle {
                    anchors.fill: parent
                    color: "transparent"
                    border.width: 2
                    border.color: pal.highlight
                    radius: 10
                }
                Rectangle {
                    visible: pointPicker.marker !== null
                    x: pointPicker.marker ? pointPicker.marker.x * pointPicker.width - width / 2 : 0
                    y: pointPicker.marker ? pointPicker.marker.y * pointPicker.height - height / 2 : 0
                    width: 18
                    height: 18
                    radius: 9
                    color: "transparent"
                    border.width: 2
                    border.color: "white"
                    Rectangle { anchors.centerIn: parent; width: 4; height: 4; radius: 2; color: pal.highlight }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.CrossCursor
                    onClicked: mouse => pointPicker.edits.pickSelectedZoomPoint(mouse.x / width, mouse.y / height)
                }
            }
            ZoomTimeline {
                id: timeline
                objectName: "zoomTimeline"
                Layout.fillWidth: true
                segments: editor.model ? editor.model.segments : []
                timeline: editor.model ? editor.model.timeline : null
                player: editor.player
            }
        }

        Rectangle {
            Layout.fillHeight: true
            implicitWidth: 1
            color: pal.separator
        }

        Sidebar {
            objectName: "sidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: 290
            Layout.maximumWidth: 290
            Layout.minimumWidth: 290
            model: editor.model
        }
    }
}

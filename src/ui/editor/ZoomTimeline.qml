import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Reelwright

// The automatic zoom segments as bars along the recording, with the playhead; pressing or
// dragging on the track seeks.
ColumnLayout {
    id: timeline
    /// The zoom segments, a JS array of {start, end, focusX, focusY} (seconds, fractions).
    property var segments: []
    property real duration: 0
    /// The camera zoom the bars are labelled with; 1 (none) without a recording.
    property real zoomLevel: 1
    property PreviewController player

    readonly property alias track: track
    readonly property real currentTime: {
        const t = player ? player.currentTime : 0
        return isFinite(t) ? t : 0
    }

    spacing: 6
    ShellPalette { id: pal }

    RowLayout {
        Layout.fillWidth: true
        spacing: 4
        IconImage {
            source: "qrc:/qt/qml/Reelwright/icons/editor-zoom-in.svg"
            sourceSize.width: 12; sourceSize.height: 12
            color: zoomsLabel.color
        }
        Label {
            id: zoomsLabel
            text: "Zooms"
            font.pixelSize: 11
            font.weight: Font.Medium
            color: pal.secondaryText
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "autoZoomCount"
            text: EditorText.autoZoomCount(timeline.segments ? timeline.segments.length : 0)
            font.pixelSize: 11
            color: pal.shade(0.35)
            Accessible.name: text
        }
    }

    Item {
        id: track
        objectName: "zoomTrack"
        Layout.fillWidth: true
        implicitHeight: 34

        Accessible.role: Accessible.Slider
        Accessible.name: "Zoom timeline"

        Rectangle {
            anchors.fill: parent
            radius: 6
            color: pal.shade(0.07)
        }

        Repeater {
            objectName: "zoomBars"
            model: timeline.segments
            Rectangle {
                required property var modelData
                readonly property var span: EditorText.zoomBar(modelData.start, modelData.end,
                                                               timeline.duration, track.width)
                readonly property alias text: barLabel.text
                x: span.x
                y: 4
                width: span.width
                height: track.height - 8
                radius: 5
                clip: true
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.lighter(pal.highlight, 1.25) }
                    GradientStop { position: 1; color: pal.highlight }
                }
                Label {
                    id: barLabel
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    text: EditorText.zoomLevel(timeline.zoomLevel)
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    color: "white"
                    maximumLineCount: 1
                }
            }
        }

        Rectangle {
            objectName: "playhead"
            width: 3
            height: track.height
            radius: 1.5
            color: "red"
            x: EditorText.playheadX(timeline.currentTime, timeline.duration, track.width)
        }

        MouseArea {
            anchors.fill: parent
            // Every press and every movement seeks; a click is a drag of no distance.
            function seekAt(x) {
                const t = EditorText.seekTimeAt(x, track.width, timeline.duration)
                if (t >= 0 && timeline.player) timeline.player.seek(t)
            }
            onPressed: mouse => seekAt(mouse.x)
            onPositionChanged: mouse => { if (pressed) seekAt(mouse.x) }
        }
    }
}

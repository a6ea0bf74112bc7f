import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import QtQuick.Shapes
import Reelwright

// The editor's timeline in output time: a ruler, the kept pieces with trim handles at both
// ends, the zooms as bars (a click selects, the selected one's body and edges drag), and the
// playhead. Pressing on the ruler or the zoom lane seeks, except on the selected bar.
// Ctrl+scroll widens the timeline. Everything it changes goes through the timeline model; a
// drag is one undo step.
ColumnLayout {
    id: root
    property TimelineModel timeline
    property PreviewController player
    /// The automatic zoom segments, counted in the header.
    property var segments: []

    readonly property alias track: track
    readonly property real duration: timeline ? timeline.duration : 0
    readonly property real currentTime: {
        const t = player ? player.currentTime : 0
        return isFinite(t) ? t : 0
    }
    /// How many times the visible width the timeline spans (Ctrl+scroll).
    property real scale: 1
    readonly property real laneWidth: Math.max(1, flick.width * scale)
    readonly property real pixelsPerSecond: duration > 0 ? laneWidth / duration : 0
    readonly property real frame: timeline ? timeline.frame : 1 / 60

    function xAt(t) { return duration > 0 ? t * laneWidth / duration : 0 }
    function seekTo(t) { if (player) player.seek(Math.max(0, Math.min(duration, t))) }

    spacing: 6
    activeFocusOnTab: true
    ShellPalette { id: pal }

    ToolTip.visible: activeFocus
    ToolTip.delay: 600
    ToolTip.text: "←/→ frame, Shift+←/→ second, Home/End; Alt+[ / Alt+] move the selected start / end a frame earlier, Alt+Shift+[ / ] later; Space plays or pauses; Delete removes the selected one"

    Keys.onPressed: event => {
        const shift = event.modifiers & Qt.ShiftModifier
        const alt = event.modifiers & Qt.AltModifier
        if (alt && timeline && (event.key === Qt.Key_BracketLeft || event.key === Qt.Key_BraceLeft)) {
            timeline.nudgeSelectedEdge(false, shift ? 1 : -1)
        } else if (alt && timeline && (event.key === Qt.Key_BracketRight || event.key === Qt.Key_BraceRight)) {
            timeline.nudgeSelectedEdge(true, shift ? 1 : -1)
        } else if (event.key === Qt.Key_Left) {
            seekTo(currentTime - (shift ? 1 : frame))
        } else if (event.key === Qt.Key_Right) {
            seekTo(currentTime + (shift ? 1 : frame))
        } else if (event.key === Qt.Key_Home) {
            seekTo(0)
        } else if (event.key === Qt.Key_End) {
            seekTo(duration)
        } else if (event.key === Qt.Key_Space && player) {
            player.togglePlay()
        } else {
            return
        }
        event.accepted = true
    }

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
            text: "Timeline"
            font.pixelSize: 11
            font.weight: Font.Medium
            color: pal.secondaryText
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "autoZoomCount"
            text: EditorText.autoZoomCount(root.segments ? root.segments.length : 0)
            font.pixelSize: 11
            color: pal.shade(0.35)
            Accessible.name: text
        }
    }

    Flickable {
        id: flick
        Layout.fillWidth: true
        implicitHeight: lanes.height
        contentWidth: root.laneWidth
        contentHeight: lanes.height
        interactive: false
        clip: true
        flickableDirection: Flickable.HorizontalFlick
        ScrollBar.horizontal: ScrollBar { policy: root.scale > 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

        WheelHandler {
            acceptedModifiers: Qt.ControlModifier
            onWheel: event => {
                const factor = event.angleDelta.y > 0 ? 1.25 : 0.8
                root.scale = Math.max(1, Math.min(64, root.scale * factor))
            }
        }

        Column {
            id: lanes
            width: root.laneWidth
            spacing: 4

            // Ruler: a tick and a label at a round step that leaves room for the labels.
            // Pressing or dragging on it only seeks, wherever the pieces and zooms are.
            Item {
                id: ruler
                objectName: "timeRuler"
                width: parent.width
                height: 16
                Accessible.role: Accessible.Slider
                Accessible.name: "Time ruler"
                MouseArea {
                    anchors.fill: parent
                    function seekAt(x) {
                        const t = EditorText.seekTimeAt(x, ruler.width, root.duration)
                        if (t >= 0 && root.player) root.player.seek(t)
                    }
                    onPressed: mouse => { root.forceActiveFocus(); seekAt(mouse.x) }
                    onPositionChanged: mouse => { if (pressed) seekAt(mouse.x) }
                }
                readonly property real step: {
                    const steps = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600]  // whole seconds: labels never repeat
                    for (const s of steps) if (s * root.pixelsPerSecond >= 48) return s
                    return 1200
                }
                Repeater {
                    model: root.duration > 0 ? Math.floor(root.duration / ruler.step) + 1 : 0
                    Item {
                        required property int index
                        x: root.xAt(index * ruler.step)
                        Rectangle { width: 1; height: 4; color: pal.shade(0.35) }
                        Label {
                            x: 3
                            readonly property real at: parent.index * ruler.step
                            text: Math.floor(at / 60) + ":" + String(Math.floor(at % 60)).padStart(2, "0")
                            font.pixelSize: 9
                            color: pal.shade(0.45)
                        }
                    }
                }
            }

            // The kept pieces, back to back.
            Item {
                id: clipLane
                objectName: "clipLane"
                width: parent.width
                height: 26
                Repeater {
                    objectName: "pieces"
                    model: root.timeline ? root.timeline.pieces : []
                    Rectangle {
                        id: piece
                        required property var modelData
                        x: root.xAt(modelData.start) + 1
                        width: Math.max(2, root.xAt(modelData.end) - root.xAt(modelData.start) - 2)
                        height: clipLane.height
                        radius: 4
                        color: modelData.selected ? Qt.darker(pal.highlight, 1.2) : pal.shade(0.22)
                        border.width: modelData.selected ? 2 : 0
                        border.color: pal.highlight
                        clip: true
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.name
                        Accessible.onPressAction: { root.forceActiveFocus(); root.timeline.selectPiece(modelData.index) }
                        Label {
                            anchors.centerIn: parent
                            visible: piece.modelData.speed !== 1
                            text: piece.modelData.speed + "×"
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            color: "white"
                        }
                        TapHandler {
                            onTapped: {
                                root.forceActiveFocus()
                                root.timeline.selectPiece(piece.modelData.index)
                            }
                        }
                    }
                }
                // Trim handles at the ends of what is kept. Outside the pieces' delegates,
                // which every change makes anew: a handle must live through its own drag.
                Repeater {
                    objectName: "trimHandles"
                    model: 2
                    Rectangle {
                        id: trimHandle
                        required property int index
                        readonly property bool isEnd: index === 1
                        visible: root.timeline !== null && root.timeline.pieces.length > 0
                        x: isEnd ? clipLane.width - width : 0
                        width: 6
                        height: clipLane.height
                        radius: 3
                        color: pal.highlight
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -3
                            cursorShape: Qt.SizeHorCursor
                            property real pressX: 0
                            property real pressTime: 0
                            property real pps: 1
                            onPressed: mouse => {
                                pressX = mapToItem(clipLane, mouse.x, 0).x
                                pressTime = trimHandle.isEnd ? root.duration : 0
                                pps = Math.max(1e-6, root.pixelsPerSecond)
                                root.timeline.beginGesture()
                            }
                            onPositionChanged: mouse => {
                                const t = pressTime + (mapToItem(clipLane, mouse.x, 0).x - pressX) / pps
                                if (trimHandle.isEnd) root.timeline.trimEnd(t)
                                else root.timeline.trimStart(t)
                            }
                            onReleased: root.timeline.commitGesture()
                            onCanceled: root.timeline.commitGesture()
                        }
                    }
                }
            }

            // The narration's waveform along the output: one filled outline, mirrored about
            // the lane's middle, rebuilt only when the peaks or the width change.
            Item {
                id: narrationLane
                objectName: "narrationLane"
                readonly property var peaks: root.timeline ? root.timeline.waveform : []
                visible: peaks.length > 0
                width: parent.width
                height: visible ? 22 : 0
                Accessible.role: Accessible.Graphic
                Accessible.name: "Narration waveform"

                Rectangle {
                    anchors.fill: parent
                    radius: 4
                    color: pal.shade(0.07)
                }
                Shape {
                    anchors.fill: parent
                    ShapePath {
                        strokeWidth: 0
                        strokeColor: "transparent"
                        fillColor: Qt.rgba(pal.highlight.r, pal.highlight.g, pal.highlight.b, 0.75)
                        PathPolyline {
                            path: {
                                const p = narrationLane.peaks
                                const n = p.length
                                const w = narrationLane.width, mid = narrationLane.height / 2
                                const half = mid - 1
                                const points = []
                                for (let i = 0; i < n; ++i)
                                    points.push(Qt.point((i + 0.5) * w / n, mid - Math.max(0.5, p[i] * half)))
                                for (let i = n - 1; i >= 0; --i)
                                    points.push(Qt.point((i + 0.5) * w / n, mid + Math.max(0.5, p[i] * half)))
                                return points
                            }
                        }
                    }
                }
            }

            Item {
                id: track
                objectName: "zoomTrack"
                width: parent.width
                implicitHeight: 34
                height: implicitHeight

                Accessible.role: Accessible.Slider
                Accessible.name: "Zoom timeline"

                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    color: pal.shade(0.07)
                }

                Item {
                    id: bars
                    anchors.fill: parent
                    Repeater {
                        objectName: "zoomBars"
                        model: root.timeline ? root.timeline.zooms : []
                        Rectangle {
                            id: bar
                            required property var modelData
                            readonly property var span: EditorText.zoomBar(modelData.start, modelData.end,
                                                                           root.duration, track.width)
                            readonly property alias text: barLabel.text
                            readonly property bool selected: modelData.selected
                            visible: modelData.end > modelData.start
                            x: span.x
                            y: 4
                            width: span.width
                            height: track.height - 8
                            radius: 5
                            clip: true
                            border.width: selected ? 2 : 0
                            border.color: pal.windowText
                            gradient: Gradient {
                                GradientStop { position: 0; color: Qt.lighter(pal.highlight, 1.25) }
                                GradientStop { position: 1; color: pal.highlight }
                            }
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.name
                            Accessible.onPressAction: { root.forceActiveFocus(); root.timeline.selectZoom(modelData.index) }
                            Label {
                                id: barLabel
                                x: 8
                                anchors.verticalCenter: parent.verticalCenter
                                text: EditorText.zoomLevel(bar.modelData.level)
                                font.pixelSize: 10
                                font.weight: Font.DemiBold
                                color: "white"
                                maximumLineCount: 1
                            }
                        }
                    }
                }

                // Every press and movement seeks, a click of no distance on a bar selects it,
                // and a press on the selected bar drags the zoom instead (one undo step).
                MouseArea {
                    anchors.fill: parent
                    // The zoom's index: a change re-creates the bars, the pressed one too.
                    property int pressedIndex: -1
                    property bool movingZoom: false
                    property bool moved: false
                    property real pressX: 0
                    property real pressStart: 0
                    property real pps: 1
                    function seekAt(x) {
                        const t = EditorText.seekTimeAt(x, track.width, root.duration)
                        if (t >= 0 && root.player) root.player.seek(t)
                    }
                    onPressed: mouse => {
                        root.forceActiveFocus()
                        const bar = bars.childAt(mouse.x, mouse.y) as Rectangle
                        pressedIndex = bar ? bar.modelData.index : -1
                        moved = false
                        movingZoom = bar !== null && bar.selected
                        pressX = mouse.x
                        if (movingZoom) {
                            pressStart = bar.modelData.start
                            pps = Math.max(1e-6, root.pixelsPerSecond)
                            root.timeline.beginGesture()
                        } else {
                            seekAt(mouse.x)
                        }
                    }
                    onPositionChanged: mouse => {
                        if (!pressed) return
                        moved = moved || Math.abs(mouse.x - pressX) > 2
                        if (movingZoom) root.timeline.moveZoom(pressedIndex, pressStart + (mouse.x - pressX) / pps)
                        else seekAt(mouse.x)
                    }
                    onReleased: {
                        if (movingZoom) root.timeline.commitGesture()
                        else if (pressedIndex >= 0 && !moved) root.timeline.selectZoom(pressedIndex)
                        movingZoom = false
                    }
                    onCanceled: {
                        if (movingZoom) root.timeline.commitGesture()
                        movingZoom = false
                    }
                }

                // The selected zoom's edges, dragged to resize it; they snap to the playhead
                // and the neighbouring edges. A fixed pair, so that a change mid-drag keeps them.
                Repeater {
                    objectName: "zoomEdgeHandles"
                    model: 2
                    Rectangle {
                        id: edgeHandle
                        required property int index
                        readonly property bool isEnd: index === 1
                        readonly property var zoom: root.timeline ? root.timeline.selectedZoomEntry : ({})
                        visible: zoom.name !== undefined
                        x: visible ? root.xAt(isEnd ? zoom.end : zoom.start) - (isEnd ? width : 0) : 0
                        y: 4
                        width: 6
                        height: track.height - 8
                        radius: 3
                        color: pal.windowText
                        opacity: 0.7
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -3
                            cursorShape: Qt.SizeHorCursor
                            property int zoomIndex: -1
                            onPressed: {
                                zoomIndex = root.timeline.selectedZoom
                                root.timeline.beginGesture()
                            }
                            onPositionChanged: mouse => {
                                const x = mapToItem(track, mouse.x, 0).x
                                root.timeline.setZoomEdge(zoomIndex, edgeHandle.isEnd,
                                                          x / Math.max(1e-6, root.pixelsPerSecond),
                                                          root.pixelsPerSecond)
                            }
                            onReleased: root.timeline.commitGesture()
                            onCanceled: root.timeline.commitGesture()
                        }
                    }
                }

                Rectangle {
                    objectName: "playhead"
                    width: 3
                    height: track.height
                    radius: 1.5
                    color: "red"
                    x: EditorText.playheadX(root.currentTime, root.duration, track.width)
                }
            }
        }

        // The playhead across the ruler and the pieces as well.
        Rectangle {
            width: 1
            height: clipLane.height + ruler.height + 4
            color: "red"
            x: EditorText.playheadX(root.currentTime, root.duration, track.width) + 1
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Reelwright

// What can be changed about the piece or zoom selected on the timeline; hidden while
// nothing is selected.
SidebarSection {
    id: panel
    property AppModel model
    readonly property TimelineModel timeline: model ? model.timeline : null
    readonly property var zoom: timeline ? timeline.selectedZoomEntry : ({})
    readonly property var piece: timeline ? timeline.selectedPieceEntry : ({})
    readonly property bool zoomSelected: zoom.name !== undefined
    readonly property bool pieceSelected: piece.name !== undefined

    visible: zoomSelected || pieceSelected
    title: zoomSelected ? "Selected zoom" : "Selected piece"
    ShellPalette { id: pal }

    ColumnLayout {
        visible: panel.zoomSelected
        Layout.fillWidth: true
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            Label { text: "Level"; font.pixelSize: 12; color: pal.windowText }
            Item { Layout.fillWidth: true }
            Label {
                text: EditorText.zoomLevel(panel.zoom.level ?? 1)
                font.pixelSize: 12
                color: pal.secondaryText
            }
        }
        Slider {
            id: levelSlider
            objectName: "selectedZoomLevel"
            Layout.fillWidth: true
            from: 1.25
            to: 4
            stepSize: 0.05
            value: panel.zoom.level ?? 1
            onMoved: panel.timeline.setSelectedZoomLevel(value)
            // A drag is one undo step.
            onPressedChanged: pressed ? panel.timeline.beginGesture() : panel.timeline.commitGesture()
            Accessible.name: "Selected zoom level"
            readonly property real minimumValue: from
            readonly property real maximumValue: to
        }
        RadioButton {
            objectName: "followPointer"
            text: "Follow the pointer"
            checked: panel.zoom.followsPointer ?? true
            onClicked: panel.timeline.setSelectedZoomFollowsPointer(true)
            Accessible.onPressAction: panel.timeline.setSelectedZoomFollowsPointer(true)
        }
        RadioButton {
            objectName: "stayPut"
            text: "Stay where it opens"
            checked: !(panel.zoom.followsPointer ?? true)
            onClicked: panel.timeline.setSelectedZoomFollowsPointer(false)
            Accessible.onPressAction: panel.timeline.setSelectedZoomFollowsPointer(false)
        }
        // A point of one's own: the next click on the preview, or the arrow keys there.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Button {
                objectName: "pickFixedPoint"
                readonly property bool picking: panel.timeline !== null && panel.timeline.pickingPoint
                text: picking ? "Click the preview…" : "Fixed point…"
                highlighted: picking
                onClicked: panel.timeline.pickingPoint = !picking
                Accessible.name: "Pick the fixed point on the preview"
                Accessible.description: "Then click the preview, or move the point with the arrow keys and press Enter"
                Accessible.onPressAction: panel.timeline.pickingPoint = !picking
            }
            Label {
                objectName: "fixedPointAt"
                visible: !(panel.zoom.followsPointer ?? true)
                text: "at " + Math.round(panel.zoom.focusX ?? 0) + ", " + Math.round(panel.zoom.focusY ?? 0)
                font.pixelSize: 12
                color: pal.secondaryText
                Accessible.role: Accessible.StaticText
                Accessible.name: "Fixed point " + text
            }
        }
    }

    ColumnLayout {
        visible: panel.pieceSelected
        Layout.fillWidth: true
        spacing: 4
        Label { text: "Speed"; font.pixelSize: 12; color: pal.windowText }
        RowLayout {
            spacing: 4
            Repeater {
                model: [1, 1.5, 2, 4, 8]
                Button {
                    required property real modelData
                    text: modelData + "×"
                    highlighted: panel.piece.speed === modelData
                    onClicked: panel.timeline.setSelectedSpeed(modelData)
                    // Qt Quick's own press action leaves onClicked alone: a screen reader's press.
                    Accessible.onPressAction: panel.timeline.setSelectedSpeed(modelData)
                    Accessible.name: "Piece speed " + text
                    implicitWidth: 44
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Shapes

// Paints the four corners outside a rounded rectangle in the colour behind it: rounds the
// corners of content that cannot be clipped to a curve (the software scene graph clips to
// rectangles only).
Shape {
    id: mask
    property real radius: 10
    property color color: "black"
    anchors.fill: parent
    antialiasing: true

    // Its radius and colour come from the mask at each use: an inline component sees no ids
    // of the file around it.
    component Corner: ShapePath {
        id: corner
        property real radius
        property real cx
        property real cy
        property real dx: 1
        property real dy: 1
        strokeWidth: -1
        startX: cx; startY: cy
        PathLine { x: corner.cx + corner.dx * corner.radius; y: corner.cy }
        PathArc {
            x: corner.cx; y: corner.cy + corner.dy * corner.radius
            radiusX: corner.radius; radiusY: corner.radius
            direction: corner.dx * corner.dy > 0 ? PathArc.Counterclockwise : PathArc.Clockwise
        }
        PathLine { x: corner.cx; y: corner.cy }
    }
    Corner { cx: 0; cy: 0; radius: mask.radius; fillColor: mask.color }
    Corner { cx: mask.width; cy: 0; dx: -1; radius: mask.radius; fillColor: mask.color }
    Corner { cx: 0; cy: mask.height; dy: -1; radius: mask.radius; fillColor: mask.color }
    Corner { cx: mask.width; cy: mask.height; dx: -1; dy: -1; radius: mask.radius; fillColor: mask.color }
}

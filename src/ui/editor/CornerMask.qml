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

    component Corner: ShapePath {
        property real cx
        property real cy
        property real dx: 1
        property real dy: 1
        strokeWidth: -1
        fillColor: mask.color
        startX: cx; startY: cy
        PathLine { x: cx + dx * mask.radius; y: cy }
        PathArc {
            x: cx; y: cy + dy * mask.radius
            radiusX: mask.radius; radiusY: mask.radius
            direction: dx * dy > 0 ? PathArc.Counterclockwise : PathArc.Clockwise
        }
        PathLine { x: cx; y: cy }
    }
    Corner { cx: 0; cy: 0 }
    Corner { cx: mask.width; cy: 0; dx: -1 }
    Corner { cx: 0; cy: mask.height; dy: -1 }
    Corner { cx: mask.width; cy: mask.height; dx: -1; dy: -1 }
}

import QtQuick

// A small level meter beside a sound's symbol: a bar that fills with the level (0…1), so
// the user sees that sound arrives. Green, and red when it nears full scale.
Item {
    id: meter
    property real level: 0
    /// What the meter measures, for its accessible name: "Microphone level".
    property string name

    implicitWidth: 5
    implicitHeight: 22
    Accessible.role: Accessible.ProgressBar
    Accessible.name: name
    Accessible.description: Math.round(level * 100) + "%"

    ShellPalette { id: pal }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: pal.windowText
        opacity: 0.15
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        // The ear hears levels as a logarithm: quiet speech still moves the bar.
        height: parent.height * Math.max(0, Math.min(1, 1 + Math.log(Math.max(meter.level, 1e-3)) / Math.LN10 / 3))
        radius: width / 2
        color: meter.level > 0.9 ? "#ff3b30" : "#34c759"
        Behavior on height { NumberAnimation { duration: 60 } }
    }
}

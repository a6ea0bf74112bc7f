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

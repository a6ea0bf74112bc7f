import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import QtQuick.Shapes
import Reelwright

// The "Background" section: one tile per gradient preset and one for the user's picture;
// with a picture, its name, "Remove" and the blur slider.
ColumnLayout {
    id: picker
    property AppModel model
    /// The model's settings, a JS object of every setting by name.
    readonly property var settings: model ? model.settings : ({})
    /// The preset in use; -1 while the background is a picture.
    readonly property int gradientIndex: settings.backgroundGradient ?? 0
    readonly property bool isImage: gradientIndex < 0
    readonly property url imageUrl: isImage ? settings.backgroundImage : ""
    /// The picture as loaded for the image tile (reloaded only when the background changes).
    readonly property alias thumbnail: thumbnail

    spacing: 10
    ShellPalette { id: pal }

    GridLayout {
        objectName: "backgroundTiles"
        Layout.fillWidth: true
        columns: 4
        columnSpacing: 8
        rowSpacing: 8

        Repeater {
            objectName: "gradientTiles"
            model: EditorText.gradientPresets()
            Swatch {
                id: swatch
                required property var modelData
                required property int index
                objectName: "gradientTile" + index
                selected: !picker.isImage && picker.gradientIndex === index
                help: modelData.name
                onActivated: picker.model.setSetting("backgroundGradient", index)
                Shape {
                    anchors.fill: parent
                    ShapePath {
                        strokeWidth: -1
                        fillGradient: LinearGradient {
                            x1: 0; y1: 0; x2: swatch.width; y2: swatch.height
                            GradientStop { position: 0; color: modelData.from }
                            GradientStop { position: 1; color: modelData.to }
                        }
                        startX: 0; startY: 0
                        PathLine { x: swatch.width; y: 0 }
                        PathLine { x: swatch.width; y: swatch.height }
                        PathLine { x: 0; y: swatch.height }
                        PathLine { x: 0; y: 0 }
                    }
                }
            }
        }
        Swatch {
            objectName: "imageTile"
            selected: picker.isImage
            help: picker.isImage ? "Change image…" : "Use your own image…"
            onActivated: picker.model.chooseBackgroundImage()
            Rectangle {
                anchors.fill: parent
                visible: !thumbnail.visible
                color: pal.wash
                IconImage {
                    objectName: "imagePlaceholder"
                    anchors.centerIn: parent
                    source: "qrc:/qt/qml/Reelwright/icons/editor-photo-plus.svg"
                    sourceSize.width: 17; sourceSize.height: 15
                    color: pal.secondaryText
                }
            }
            Image {
                id: thumbnail
                objectName: "thumbnail"
                anchors.fill: parent
                // Binding to the URL alone: other settings changes leave the picture loaded.
                source: picker.imageUrl
                visible: picker.isImage && status === Image.Ready
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: 200
                asynchronous: false
                cache: false
            }
        }
    }

    RowLayout {
        objectName: "imageRow"
        visible: picker.isImage
        Layout.fillWidth: true
        Label {
            objectName: "imageName"
            Layout.fillWidth: true
            text: EditorText.fileName(picker.imageUrl)
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.pixelSize: 11
            color: pal.secondaryText
            Accessible.name: text
        }
        ShellButton {
            objectName: "removeImageButton"
            text: "Remove"
            font.pixelSize: 11
            onActivated: picker.model.setSetting("backgroundGradient", 0)
        }
    }
    SettingSlider {
        objectName: "blurSlider"
        visible: picker.isImage
        Layout.fillWidth: true
        title: "Blur"
        model: picker.model
        setting: "backgroundBlur"
        format: "%.0f%%"
        displayScale: 100
    }
}

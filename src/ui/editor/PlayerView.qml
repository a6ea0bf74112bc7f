import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Reelwright

// The player: the preview's frames at the canvas's aspect ratio, rounded, with a shadow,
// and inline controls over the picture; full screen in a window of its own.
Item {
    id: view
    property PreviewController player
    property size aspect: Qt.size(16, 10)
    /// The colour around the picture, painted over its corners.
    property color behind: "black"

    readonly property alias picture: picture
    readonly property bool fullScreen: fullScreenWindow !== null
    property Window fullScreenWindow: null

    function toggleFullScreen() {
        if (fullScreenWindow) {
            fullScreenWindow.destroy()
            fullScreenWindow = null
        } else {
            fullScreenWindow = fullScreenComponent.createObject(null, { player: view.player })
            fullScreenWindow.closing.connect(() => Qt.callLater(() => { if (fullScreenWindow) toggleFullScreen() }))
            fullScreenWindow.showFullScreen()
        }
    }
    Component.onDestruction: if (fullScreenWindow) fullScreenWindow.destroy()

    Item {
        id: picture
        objectName: "playerPicture"
        readonly property real ratio: view.aspect.height > 0 ? view.aspect.width / view.aspect.height : 1.6
        width: Math.min(view.width, view.height * ratio)
        height: width / ratio
        anchors.centerIn: parent

        // Soft shadow below the picture (black, about a quarter opaque, 4 points down).
        Repeater {
            model: [{ spread: 2, alpha: 0.10 }, { spread: 5, alpha: 0.07 }, { spread: 9, alpha: 0.05 }, { spread: 13, alpha: 0.03 }]
            Rectangle {
                required property var modelData
                x: -modelData.spread
                y: 4 - modelData.spread
                width: picture.width + 2 * modelData.spread
                height: picture.height + 2 * modelData.spread
                radius: 10 + modelData.spread
                color: Qt.rgba(0, 0, 0, modelData.alpha)
            }
        }
        Rectangle {
            anchors.fill: parent
            color: "black"
            radius: 10
        }
        PreviewSurface {
            objectName: "previewSurface"
            anchors.fill: parent
            controller: view.player
        }
        CornerMask {
            radius: 10
            color: view.behind
        }
        HoverHandler { id: hover }
        PlayerControls {
            objectName: "playerControls"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 10
            player: view.player
            fullScreen: view.fullScreen
            onToggleFullScreen: view.toggleFullScreen()
            // Out of the way while the picture plays and the pointer is elsewhere.
            opacity: hover.hovered || !playing || activeFocus ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 150 } }
        }
    }

    Component {
        id: fullScreenComponent
        Window {
            id: window
            property PreviewController player
            title: "Reelwright"
            color: "black"
            PreviewSurface {
                anchors.fill: parent
                controller: window.player
            }
            HoverHandler { id: fullHover }
            PlayerControls {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 24
                width: Math.min(parent.width - 48, 720)
                player: window.player
                fullScreen: true
                onToggleFullScreen: view.toggleFullScreen()
                opacity: fullHover.hovered || !playing ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 150 } }
            }
            Shortcut {
                sequences: ["Escape"]
                onActivated: view.toggleFullScreen()
            }
            Shortcut {
                sequences: ["Space"]
                onActivated: if (window.player) window.player.togglePlay()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Reelwright

// The editor's settings column: every control writes straight into the model's settings;
// below them the export area. Keeps no state of its own.
Pane {
    id: sidebar
    property AppModel model
    /// Whether key presses need a permission first. X11 needs none; kept for desktops that do.
    readonly property bool showAccessibilityHint: visible && model !== null && model.windowsInRecordings && !model.keyboardAccess

    readonly property bool exporting: model ? model.exporting : false
    /// An on/off setting's value (false without a model).
    function flag(name: string): bool { return model ? !!model.settings[name] : false }

    padding: 0
    implicitWidth: 290
    ShellPalette { id: pal }
    background: Rectangle { color: pal.window }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScrollView {
            id: scroller
            objectName: "settingsScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            enabled: !sidebar.exporting
            contentWidth: availableWidth
            contentHeight: sections.implicitHeight + 40
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            ColumnLayout {
                id: sections
                width: scroller.availableWidth - 40
                x: 20
                y: 20
                spacing: 20

                SelectionPanel {
                    objectName: "inspector"
                    model: sidebar.model
                }
                SidebarSection {
                    title: "Zoom"
                    SettingSlider {
                        objectName: "zoomLevelSlider"
                        Layout.fillWidth: true
                        title: "Zoom level"
                        model: sidebar.model
                        setting: "zoomLevel"
                        format: "%.1f×"
                    }
                    SettingSlider {
                        objectName: "idleTimeoutSlider"
                        Layout.fillWidth: true
                        title: "Zoom out after"
                        model: sidebar.model
                        setting: "idleTimeout"
                        format: "%.1fs"
                    }
                    SettingSwitch {
                        objectName: "clicksOnlySwitch"
                        text: "Zoom on clicks only"
                        model: sidebar.model
                        setting: "clicksOnly"
                    }
                    SettingSwitch {
                        id: followTypingSwitch
                        objectName: "followTypingSwitch"
                        text: "Follow typing"
                        model: sidebar.model
                        setting: "followTyping"
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Zoom onto the text being typed, where the screen changes after each key press"
                    }
                    Label {
                        objectName: "lookingForTypingNote"
                        visible: sidebar.model !== null && sidebar.model.lookingForTyping && followTypingSwitch.on
                        Layout.fillWidth: true
                        text: "Looking for the typing in the recording…"
                        font.pixelSize: 11
                        color: pal.secondaryText
                        wrapMode: Text.Wrap
                        Accessible.name: text
                    }
                    Label {
                        objectName: "noPointerNote"
                        // Some Wayland desktops share the screen without reporting the pointer.
                        visible: sidebar.model !== null && sidebar.model.hasSession && !sidebar.model.pointerTracked
                        Layout.fillWidth: true
                        text: "This recording has no pointer positions (the desktop's screen sharing did not report them): the camera follows clicks only."
                        font.pixelSize: 11
                        color: pal.secondaryText
                        wrapMode: Text.Wrap
                        Accessible.name: text
                    }
                }

                SidebarSection {
                    title: "Cursor"
                    SettingSlider {
                        objectName: "cursorScaleSlider"
                        Layout.fillWidth: true
                        title: "Size"
                        model: sidebar.model
                        setting: "cursorScale"
                        format: "%.1f×"
                    }
                    SettingSlider {
                        objectName: "cursorSmoothingSlider"
                        Layout.fillWidth: true
                        title: "Smoothing"
                        model: sidebar.model
                        setting: "cursorSmoothing"
                        format: "%.0f%%"
                        displayScale: 100
                    }
                }

                SidebarSection {
                    title: "Background"
                    BackgroundPicker {
                        Layout.fillWidth: true
                        model: sidebar.model
                    }
                }

                SidebarSection {
                    title: "Look"
                    SettingSlider {
                        objectName: "paddingSlider"
                        Layout.fillWidth: true
                        title: "Padding"
                        model: sidebar.model
                        setting: "padding"
                        format: "%.0f%%"
                        displayScale: 100
                    }
                    SettingSwitch {
                        objectName: "motionBlurSwitch"
                        text: "Motion blur"
                        model: sidebar.model
                        setting: "motionBlur"
                    }
                }

                SidebarSection {
                    title: "Sound"
                    SettingSwitch {
                        objectName: "clickSoundsSwitch"
                        text: "Mouse click sounds"
                        model: sidebar.model
                        setting: "clickSounds"
                    }
                    SettingSwitch {
                        objectName: "keyboardSoundsSwitch"
                        text: "Keyboard sounds"
                        model: sidebar.model
                        setting: "keyboardSounds"
                    }
                    // The recorded tracks' controls, for the tracks the recording has.
                    RowLayout {
                        visible: sidebar.model ? sidebar.model.hasNarration : false
                        Layout.fillWidth: true
                        SettingSlider {
                            objectName: "narrationVolumeSlider"
                            Layout.fillWidth: true
                            enabled: !sidebar.flag("narrationMuted")
                            title: "Narration"
                            model: sidebar.model
                            setting: "narrationVolume"
                            format: "%.0f%%"
                            displayScale: 100
                        }
                        SettingSwitch {
                            objectName: "narrationMutedSwitch"
                            text: "Mute"
                            Accessible.name: "Mute narration"
                            model: sidebar.model
                            setting: "narrationMuted"
                        }
                    }
                    SettingSwitch {
                        objectName: "reduceNoiseSwitch"
                        visible: sidebar.model ? sidebar.model.hasNarration : false
                        text: "Reduce background noise"
                        model: sidebar.model
                        setting: "reduceNoise"
                    }
                    RowLayout {
                        visible: sidebar.model ? sidebar.model.hasDesktopSound : false
                        Layout.fillWidth: true
                        SettingSlider {
                            objectName: "desktopVolumeSlider"
                            Layout.fillWidth: true
                            enabled: !sidebar.flag("desktopMuted")
                            title: "Desktop sound"
                            model: sidebar.model
                            setting: "desktopVolume"
                            format: "%.0f%%"
                            displayScale: 100
                        }
                        SettingSwitch {
                            objectName: "desktopMutedSwitch"
                            text: "Mute"
                            Accessible.name: "Mute desktop sound"
                            model: sidebar.model
                            setting: "desktopMuted"
                        }
                    }
                    ColumnLayout {
                        visible: sidebar.model ? (sidebar.model.hasNarration || sidebar.model.hasDesktopSound) : false
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            text: "Sped-up narration"
                            font.pixelSize: 12
                            color: pal.windowText
                        }
                        RowLayout {
                            RadioButton {
                                objectName: "spedUpKeepPitch"
                                text: "Keep pitch"
                                checked: !sidebar.flag("muteSpedUpSound")
                                onClicked: sidebar.model.setSetting("muteSpedUpSound", false)
                                Accessible.name: "Sped-up narration: keep pitch"
                                Accessible.onPressAction: sidebar.model.setSetting("muteSpedUpSound", false)
                            }
                            RadioButton {
                                objectName: "spedUpMute"
                                text: "Mute"
                                checked: !!sidebar.flag("muteSpedUpSound")
                                onClicked: sidebar.model.setSetting("muteSpedUpSound", true)
                                Accessible.name: "Sped-up narration: mute"
                                Accessible.onPressAction: sidebar.model.setSetting("muteSpedUpSound", true)
                            }
                        }
                    }
                    Label {
                        objectName: "countLine"
                        Layout.fillWidth: true
                        text: EditorText.countLine(sidebar.model ? sidebar.model.clickCount : 0,
                                                   sidebar.model ? sidebar.model.keyPressCount : 0)
                        font.pixelSize: 11
                        color: pal.secondaryText
                        wrapMode: Text.Wrap
                        Accessible.name: text
                    }
                    ColumnLayout {
                        visible: sidebar.showAccessibilityHint
                        Layout.fillWidth: true
                        spacing: 6
                        Label {
                            Layout.fillWidth: true
                            text: sidebar.model ? sidebar.model.keyboardAccessHint : ""
                            font.pixelSize: 11
                            color: pal.secondaryText
                            wrapMode: Text.Wrap
                            Accessible.name: text
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: pal.separator
        }

        ColumnLayout {
            id: exportArea
            objectName: "exportArea"
            Layout.fillWidth: true
            Layout.margins: 20
            spacing: 10

            // While an export runs: its progress and the way to stop it.
            ColumnLayout {
                visible: sidebar.exporting
                Layout.fillWidth: true
                spacing: 6
                Label {
                    objectName: "exportProgressLabel"
                    text: EditorText.exportProgress(sidebar.model ? sidebar.model.exportProgress : 0)
                    font.pixelSize: 12
                    Accessible.name: text
                }
                ProgressBar {
                    objectName: "exportProgressBar"
                    Layout.fillWidth: true
                    from: 0; to: 1
                    value: sidebar.model ? sidebar.model.exportProgress : 0
                    Accessible.name: "Export progress"
                }
            }
            ShellButton {
                objectName: "cancelExportButton"
                visible: sidebar.exporting
                Layout.alignment: Qt.AlignHCenter
                text: "Cancel"
                onActivated: sidebar.model.cancelExport()
            }

            // Otherwise: export, the last exported file, and the ways to another recording.
            ShellButton {
                id: exportButton
                objectName: "exportButton"
                visible: !sidebar.exporting
                Layout.fillWidth: true
                implicitHeight: 36
                highlighted: true
                text: "Export…"
                enabled: sidebar.model !== null && sidebar.model.exportRefusal === ""
                font.pixelSize: 14
                icon.source: "qrc:/qt/qml/Reelwright/icons/editor-export.svg"
                icon.width: 16; icon.height: 16
                icon.color: palette.buttonText
                onActivated: sidebar.model.askExportChoices()
            }
            // The choices come first, whether asked for here or by the File menu's Export….
            ExportDialog {
                id: exportDialog
                model: sidebar.model
            }
            Connections {
                target: sidebar.model
                function onExportChoicesAsked() { exportDialog.open() }
            }
            // Why the last edit asked for was refused, or why nothing can be exported.
            Label {
                objectName: "editNotice"
                readonly property string message: !sidebar.model ? ""
                                                  : sidebar.model.exportRefusal !== "" ? sidebar.model.exportRefusal
                                                  : sidebar.model.notice
                visible: !sidebar.exporting && message !== ""
                Layout.fillWidth: true
                text: message
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: pal.secondaryText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // After an export: the file, in its folder or on the clipboard for a chat or a file manager.
            RowLayout {
                visible: !sidebar.exporting && sidebar.model && String(sidebar.model.exportedURL) !== ""
                Layout.fillWidth: true
                spacing: 6
                ShellButton {
                    objectName: "showExportedButton"
                    Layout.fillWidth: true
                    text: "Exported — Show in Folder"
                    icon.source: "qrc:/qt/qml/Reelwright/icons/editor-checkmark-circle.svg"
                    icon.color: "#2ea043"
                    palette.button: Qt.rgba(0.18, 0.63, 0.26, 0.18)
                    onActivated: sidebar.model.revealExportedFile()
                }
                ShellButton {
                    objectName: "copyExportedButton"
                    text: "Copy"
                    Accessible.description: "Put the exported file on the clipboard, to paste into a chat or a file manager"
                    ToolTip.visible: hovered
                    ToolTip.text: Accessible.description
                    onActivated: sidebar.model.copyExportedFile()
                }
            }
            // No file manager answered: say so, and offer the folder's path instead.
            ColumnLayout {
                visible: !sidebar.exporting && sidebar.model && sidebar.model.unshownFolder !== ""
                Layout.fillWidth: true
                spacing: 4
                Label {
                    objectName: "unshownFolderLabel"
                    Layout.fillWidth: true
                    text: "The folder could not be shown: no file manager answered. It is "
                          + (sidebar.model ? sidebar.model.unshownFolder : "")
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    Accessible.name: text
                }
                ShellButton {
                    objectName: "copyFolderPathButton"
                    text: "Copy Path"
                    font.pixelSize: 11
                    onActivated: sidebar.model.copyUnshownFolder()
                }
            }
            RowLayout {
                visible: !sidebar.exporting
                Layout.fillWidth: true
                Layout.topMargin: 4
                ShellButton {
                    objectName: "newRecordingButton"
                    text: "New Recording"
                    font.pixelSize: 11
                    onActivated: sidebar.model.showRecorder()
                }
                Item { Layout.fillWidth: true }
                ShellButton {
                    objectName: "openRecordingButton"
                    text: "Open…"
                    font.pixelSize: 11
                    onActivated: sidebar.model.openRecording()
                }
            }
        }
    }
}

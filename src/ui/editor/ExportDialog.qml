import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Reelwright

// The export's choices before the destination is asked for: format, size, shape, frame rate
// and quality, with the output's size and an estimate of the file and the time. Export
// hands over to the model, which asks where to write and remembers the choices.
Dialog {
    id: dialog
    property AppModel model
    readonly property ExportChoicesModel choices: model ? model.exportChoices : null

    objectName: "exportDialog"
    title: "Export"
    modal: true
    focus: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(520, parent ? parent.width - 40 : 520)
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    ShellPalette { id: pal }

    function start() {
        dialog.close()
        dialog.model.exportRecording()
    }

    contentItem: ColumnLayout {
        spacing: 14
        // Holds the keyboard when the dialog opens; Tab moves on through the choices.
        focus: true
        // Enter exports from wherever the focus is; Escape closes (the dialog's own).
        Keys.onReturnPressed: dialog.start()
        Keys.onEnterPressed: dialog.start()

        ChoiceRow {
            objectName: "formatChoice"
            title: "Format"
            names: dialog.choices ? dialog.choices.formatNames : []
            current: dialog.choices ? dialog.choices.formatIndex : -1
            onChosen: (index) => dialog.choices.formatIndex = index
        }
        ChoiceRow {
            objectName: "sizeChoice"
            title: "Size"
            names: dialog.choices ? dialog.choices.sizeNames : []
            current: dialog.choices ? dialog.choices.sizeIndex : -1
            onChosen: (index) => dialog.choices.sizeIndex = index
        }
        ChoiceRow {
            objectName: "shapeChoice"
            title: "Shape"
            names: dialog.choices ? dialog.choices.shapeNames : []
            current: dialog.choices ? dialog.choices.shapeIndex : -1
            onChosen: (index) => dialog.choices.shapeIndex = index
        }
        ChoiceRow {
            objectName: "frameRateChoice"
            title: "Frame rate"
            readonly property var rates: dialog.choices ? dialog.choices.frameRates : []
            names: rates.map(function(r) { return r + " fps" })
            current: dialog.choices ? rates.indexOf(dialog.choices.fps) : -1
            onChosen: (index) => dialog.choices.fps = rates[index]
        }
        ChoiceRow {
            objectName: "qualityChoice"
            title: "Quality"
            names: dialog.choices ? dialog.choices.qualityNames : []
            current: dialog.choices ? dialog.choices.qualityIndex : -1
            onChosen: (index) => dialog.choices.qualityIndex = index
        }
        CheckBox {
            objectName: "gpuChoice"
            visible: dialog.choices ? dialog.choices.gpuOffered : false
            text: "Encode on the graphics card (VAAPI)"
            checked: dialog.choices ? dialog.choices.gpu : false
            onToggled: dialog.choices.gpu = checked
            Accessible.name: text
        }

        Label {
            objectName: "exportOutputSize"
            visible: text !== ""
            Layout.fillWidth: true
            text: dialog.choices && dialog.choices.outputSizeText !== ""
                  ? "Output " + dialog.choices.outputSizeText : ""
            font.pixelSize: 12
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Label {
            objectName: "exportEstimate"
            visible: text !== ""
            Layout.fillWidth: true
            text: dialog.choices ? dialog.choices.estimateText : ""
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: pal.secondaryText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            Item { Layout.fillWidth: true }
            ShellButton {
                objectName: "exportDialogCancel"
                text: "Cancel"
                onActivated: dialog.close()
            }
            ShellButton {
                objectName: "exportDialogStart"
                text: "Export…"
                highlighted: true
                Accessible.description: "Choose where to save the " + (dialog.choices ? dialog.choices.fileSuffix : "")
                                        + " file and export"
                onActivated: dialog.start()
            }
        }
    }
}

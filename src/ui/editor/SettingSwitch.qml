import QtQuick
import QtQuick.Controls
import Reelwright

// An on/off setting, the model's setting `setting`: shows it and writes the user's choice,
// never keeps a value of its own (the model's setting is the truth).
Switch {
    id: toggle
    property AppModel model
    /// The setting's name in the model's settings.
    property string setting
    readonly property bool on: model ? model.settings[setting] : false
    function edit(value) { toggle.model.setSetting(toggle.setting, value) }
    checked: on
    onToggled: edit(checked)
    Accessible.name: text
    Accessible.onPressAction: if (enabled) edit(!on)
    Accessible.onToggleAction: if (enabled) edit(!on)
}

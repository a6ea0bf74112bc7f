import QtQuick
import QtQuick.Controls

// An on/off setting: shows `on`, reports the user's choice through `edited`, never keeps a
// value of its own (the model's setting is the truth).
Switch {
    id: toggle
    property bool on
    signal edited(bool value)
    checked: on
    onToggled: edited(checked)
    Accessible.name: text
    Accessible.onPressAction: if (enabled) edited(!on)
    Accessible.onToggleAction: if (enabled) edited(!on)
}

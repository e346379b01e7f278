import QtQuick 2.15

// The main button of a form: taller, mixed case, takes the keyboard focus.
BorderedButton {
    implicitHeight: 45
    font.pixelSize: 16
    font.capitalization: Font.MixedCase
    focusPolicy: Qt.StrongFocus
}

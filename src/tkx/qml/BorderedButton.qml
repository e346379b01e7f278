import QtQuick 2.15
import QtQuick.Controls 2.15

// A button with a rounded border; its text goes quiet (30 %) while it is disabled. Reached with
// Tab it is marked, and Enter presses it as Space does.
Button {
    id: control

    property color borderColor: tkxStyle.actionButtonBorderColor
    property color borderColorHovered: tkxStyle.actionButtonHoverBorderColor
    property color textColor: tkxStyle.actionButtonTextColor
    property color backgroundColor: tkxStyle.actionButtonBgColor
    property color backgroundHoverColor: tkxStyle.actionButtonHoverBgColor
    property int borderWidth: 2
    property real borderRadius: 50

    hoverEnabled: true
    implicitHeight: 36
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    font.pixelSize: 16
    font.capitalization: Font.AllUppercase

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.textColor
        opacity: control.enabled ? 1.0 : 0.3
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        color: control.hovered ? control.backgroundHoverColor : control.backgroundColor
        radius: control.borderRadius

        Rectangle {
            anchors.fill: parent
            color: parent.color
            radius: control.borderRadius
            border.width: control.borderWidth
            border.color: control.hovered ? control.borderColorHovered : control.borderColor
        }
        FocusMark {
            shown: control.visualFocus
            radius: control.borderRadius + gap + border.width
        }
    }

    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
}

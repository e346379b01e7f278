import QtQuick 2.15
import QtQuick.Controls 2.15
import "ButtonKeys.js" as ButtonKeys

// A tab of the sign-in page: plain text, quiet unless checked; marked when reached with Tab.
// Return and Enter choose it as Space does.
TabButton {
    id: control

    font.pixelSize: 16
    font.capitalization: Font.MixedCase
    Keys.onReturnPressed: ButtonKeys.press(control)
    Keys.onEnterPressed: ButtonKeys.press(control)
    background: Item {
        FocusMark {
            shown: control.visualFocus
            gap: -3
            radius: height / 2
        }
    }

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.checked ? tkxStyle.primaryTextColor : tkxStyle.loginSecondaryTextColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}

import QtQuick 2.15
import QtQuick.Controls 2.15

// A tab of the sign-in page: plain text, quiet unless checked.
TabButton {
    id: control

    font.pixelSize: 16
    font.capitalization: Font.MixedCase
    background: Item {}

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.checked ? tkxStyle.primaryTextColor : tkxStyle.loginSecondaryTextColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}

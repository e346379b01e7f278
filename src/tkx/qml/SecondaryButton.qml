import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// A quiet text button without a background; marked when reached with Tab, pressed by Enter too.
Button {
    id: control

    flat: true
    hoverEnabled: true
    implicitHeight: 43
    topInset: 0
    bottomInset: 0
    font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
    font.capitalization: Font.MixedCase

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.hovered ? tkxStyle.secondaryButtonHoverColor : tkxStyle.secondaryButtonColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Item {
        FocusMark {
            shown: control.visualFocus
            gap: 0
            radius: 4
        }
    }

    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
}

import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0
import ".."

// A dialog's text button, its sizes scaled as the dialog's. Enter presses it as Space does while
// it has the focus; reached with Tab, it is marked.
Button {
    id: control

    readonly property real s: TkxApp.guiScaleFactor

    flat: true
    hoverEnabled: true
    // The style's padding beside the word, scaled: unscaled, three buttons ran past the window at
    // the smallest scale, where their words keep the smallest text size. In whole pixels: with a
    // fraction the word came out a hair narrower than itself, and elided.
    horizontalPadding: Math.round(8 * s)
    font.pixelSize: tkxStyle.textSize(14 * s, 1)
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase
    font.letterSpacing: 0.5

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.hovered ? tkxStyle.dialogButtonTextHoverColor : tkxStyle.dialogButtonTextColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Item {
        FocusMark {
            shown: control.visualFocus
            gap: 0
            radius: 2 * control.s
            border.color: tkxStyle.dialogTextColor
        }
    }

    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
}

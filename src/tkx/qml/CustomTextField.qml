import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// A text field drawn as a line under the text; the line turns to the warning colour on alert.
// While it takes the typing it is marked, however it got the keyboard (the cursor alone is a
// pixel wide), `markGap` outside its box.
TextField {
    id: field

    property real markGap: 2

    property bool alert: false
    property int bottomBorderHeight: 2
    // The window scales everything: a line of one unit is less than a pixel below 100 % and
    // then not drawn at all; the line keeps at least one pixel.
    readonly property real drawnBorderHeight: Math.max(bottomBorderHeight, 1 / TkxApp.guiScaleFactor)
    property int bottomLineBottomMargin: 5
    property color cursorColor: tkxStyle.cursorColor
    property color bottomBorderColor: alert ? tkxStyle.textEditBorderWarningColor : tkxStyle.textEditBorderColor

    color: tkxStyle.textEditTextColor
    placeholderTextColor: tkxStyle.textEditPlaceholderColor
    font.pixelSize: 16
    selectByMouse: true
    leftPadding: 0

    cursorDelegate: TextEditDelegate {
        cursorVisible: field.cursorVisible
        color: field.cursorColor
    }

    background: Item {
        FocusMark {
            shown: field.activeFocus
            gap: field.markGap
            radius: 4
        }
        Rectangle {
            objectName: "bottomLine"
            width: parent.width
            height: field.drawnBorderHeight
            anchors.bottom: parent.bottom
            anchors.bottomMargin: field.bottomLineBottomMargin
            color: field.bottomBorderColor
        }
    }
}

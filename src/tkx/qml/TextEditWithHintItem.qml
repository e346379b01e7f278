import QtQuick 2.15
import com.talvex 1.0

// A sign-in text field with its error line under it; the field is in alert while the line shows.
// The error shows whole: it fills the gap its user leaves under the item (errorRoomBelow), and
// where it needs more (a long sentence in the larger text of a small scale) the item grows by
// what is missing, moving what follows down. A text from outside without end stops at four lines.
Rectangle {
    id: item

    property alias placeholderText: field.placeholderText
    property alias text: field.text
    property string errorMessage: ""
    property alias field: field
    // The gap under the item before the next control.
    property real errorRoomBelow: 0

    height: 46 + (errorLine.visible ? Math.max(0, errorLine.y + errorLine.height - 46 - errorRoomBelow) : 0)
    color: "transparent"

    LoginTextField {
        id: field
        width: parent.width
        alert: errorLine.visible
    }

    Text {
        font.family: "Roboto"
        id: errorLine
        objectName: "errorLine"
        anchors.top: field.bottom
        anchors.topMargin: 3
        x: 16
        width: parent.width - 32
        text: item.errorMessage
        font.pixelSize: tkxStyle.textSize(12, TkxApp.guiScaleFactor)
        wrapMode: Text.WordWrap
        maximumLineCount: 4
        elide: Text.ElideRight
        color: tkxStyle.importantTextColor
        visible: item.errorMessage !== ""
    }
}

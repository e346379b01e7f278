import QtQuick 2.15
import com.talvex 1.0

// A sign-in text field with its error line under it; the field is in alert while the line shows.
Rectangle {
    id: item

    property alias placeholderText: field.placeholderText
    property alias text: field.text
    property string errorMessage: ""
    property alias field: field

    height: 46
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
        maximumLineCount: 2
        elide: Text.ElideRight
        color: tkxStyle.importantTextColor
        visible: item.errorMessage !== ""
    }
}

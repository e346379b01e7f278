import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// A failed request told on a form in a box of its own, apart from the fields: no field turns
// to alert, since nothing the user typed is wrong. Shown while it has a text.
Label {
    visible: text !== ""
    topPadding: 8
    bottomPadding: 8
    leftPadding: 12
    rightPadding: 12
    wrapMode: Text.WordWrap
    font.family: "Roboto"
    font.pixelSize: tkxStyle.textSize(13, TkxApp.guiScaleFactor)
    color: tkxStyle.importantTextColor
    background: Rectangle {
        color: tkxStyle.chatTextEditBgColor
        radius: 4
    }
}

import QtQuick 2.15
import com.talvex 1.0

// A note under a heading of the locations page.
Text {
    x: 16
    width: parent ? parent.width - 32 : 0
    font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
    font.family: "Roboto"
    font.weight: Font.Normal
    wrapMode: Text.WordWrap
    color: tkxStyle.descriptionTextColor
}

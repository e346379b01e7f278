import QtQuick 2.15
import QtQuick.Controls 2.15

// One row of the location lists: flag, name and, on the checked row, a tick. A radio row, so
// checking one row of a list unchecks the row checked before.
RadioDelegate {
    id: row

    property string delegateImage
    property string delegateText
    property color bgColor: "transparent"
    property color textColor: tkxStyle.descriptionTextColor

    padding: 0
    background: Rectangle { color: row.bgColor }

    indicator: Image {
        x: row.width - width - 16
        y: 12
        width: 24
        height: 24
        sourceSize: Qt.size(16, 16)
        fillMode: Image.PreserveAspectFit
        source: tkxStyle.locationCheckImage
        visible: row.checked
    }

    contentItem: Item {
        RoundedImage {
            id: flag
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 21
            sourceSize: Qt.size(64, 42)
            fillMode: Image.PreserveAspectFit
            smooth: true
            asynchronous: true
            source: row.delegateImage
            visible: status === Image.Ready
        }
        Text {
            x: flag.x + flag.width + 16
            width: row.width - x - 56
            anchors.verticalCenter: parent.verticalCenter
            text: row.delegateText
            font.pixelSize: 16
            font.family: "Roboto"
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: row.textColor
        }
    }
}

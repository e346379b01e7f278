import QtQuick 2.15

// One block of a settings page: its title and its rows, one under the other, on the block colour.
Rectangle {
    id: block
    property alias title: caption.text
    default property alias rows: column.data
    width: parent ? parent.width : 360
    height: column.y + column.height + 2
    color: tkxStyle.preferencesBlockBgColor

    Text {
        id: caption
        x: 16
        width: parent.width - 32
        height: visible ? 39 : 0
        visible: text !== ""
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 16
        font.family: "Roboto"
        font.weight: Font.Medium
        color: tkxStyle.importantTextColor
        elide: Text.ElideRight
    }
    Column {
        id: column
        x: 16
        y: caption.height
        width: parent.width - 32
    }
}

import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// A settings row with a caption at the left and a drop-down at the right.
Item {
    id: row
    property alias text: caption.text
    property alias combo: box
    property alias model: box.model
    property alias currentIndex: box.currentIndex
    property bool arrowVisible: true
    property alias comboName: box.objectName
    property alias comboEnabled: box.enabled
    signal activated(int index)
    width: parent ? parent.width : 0
    height: 39

    Text {
        id: caption
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, parent.width / 2)
        font.pixelSize: tkxStyle.textSize(15, TkxApp.guiScaleFactor)
        font.family: "Roboto"
        color: tkxStyle.primaryTextColor
        elide: Text.ElideRight
    }
    CustomComboBox {
        id: box
        anchors.left: caption.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: 30
        textRole: "display"
        indicator.visible: row.arrowVisible
        onActivated: row.activated(index)
    }
}

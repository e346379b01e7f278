import QtQuick 2.15
import com.talvex 1.0
import ".."

// A settings row that opens a sub-page: a caption, the current choice and an arrow. A Tab stop,
// marked while it has the keyboard; Enter or Space open the sub-page as a click does.
Item {
    id: row
    property alias text: caption.text
    property alias value: current.text
    signal clicked()
    width: parent ? parent.width : 0
    height: 39
    activeFocusOnTab: true
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()
    Keys.onSpacePressed: row.clicked()

    FocusMark {
        shown: row.activeFocus
        radius: 4
    }

    Text {
        id: caption
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, parent.width / 2)
        font.pixelSize: tkxStyle.textSize(15, TkxApp.guiScaleFactor)
        font.family: "Roboto"
        color: tkxStyle.primaryTextColor
        elide: Text.ElideRight
    }
    Text {
        id: current
        anchors.left: caption.right
        anchors.leftMargin: 8
        anchors.right: arrow.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignRight
        font.pixelSize: tkxStyle.textSize(15, TkxApp.guiScaleFactor)
        font.family: "Roboto"
        color: tkxStyle.primaryTextColor
        elide: Text.ElideRight
    }
    Canvas {
        id: arrow
        width: 6
        height: 10
        anchors.right: parent.right
        anchors.rightMargin: 2
        anchors.verticalCenter: parent.verticalCenter
        property color strokeColor: tkxStyle.comboBoxIndicatorColor
        onStrokeColorChanged: requestPaint()
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = 1.5
            ctx.strokeStyle = strokeColor
            ctx.beginPath()
            ctx.moveTo(0.5, 0.5)
            ctx.lineTo(width - 1, height / 2)
            ctx.lineTo(0.5, height - 0.5)
            ctx.stroke()
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }
}

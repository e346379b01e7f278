import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// One row of the drawer: icon and title, highlighted under the mouse, marked when reached with
// the keyboard (Tab, or the arrows from row to row); Enter or Space choose it.
ItemDelegate {
    id: row

    property string iconSource
    readonly property real s: TkxApp.guiScaleFactor

    height: 44 * s
    padding: 0
    hoverEnabled: true
    background: Rectangle {
        color: row.hovered ? tkxStyle.drawerItemBgHoverColor : tkxStyle.drawerItemBgColor
        FocusMark {
            shown: row.visualFocus
            gap: -3
        }
    }
    focusPolicy: Qt.TabFocus
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()
    Keys.onDownPressed: row.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
    Keys.onUpPressed: row.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)

    contentItem: Item {
        Image {
            id: icon
            x: 16 * row.s
            anchors.verticalCenter: parent.verticalCenter
            width: 24 * row.s
            height: 23 * row.s
            sourceSize: Qt.size(48, 48)
            fillMode: Image.PreserveAspectFit
            source: row.iconSource
        }
        Text {
            anchors.left: icon.right
            anchors.leftMargin: 16 * row.s
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: row.text
            font.pixelSize: 16 * row.s
            font.family: "Roboto"
            color: tkxStyle.primaryTextColor
            elide: Text.ElideRight
        }
    }
}

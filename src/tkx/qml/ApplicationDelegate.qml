import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0
import "PreferencesItems"
import "ButtonKeys.js" as ButtonKeys

// One row of a split-tunnel list: the icon, the name, the remove mark of an added application
// and the switch. Toggling writes "checkState"; the mark writes "removed". Reached with Tab the
// row is marked (its list scrolled to show it whole), Space, Return and Enter toggle it, and
// Delete removes an added application as its mark does.
// objectNames (under the row's own): appName, appRemove, appSwitch
SwitchDelegate {
    id: row
    padding: 0
    checked: model.checkState !== 0
    background: Item {
        FocusMark {
            shown: row.visualFocus
            gap: -3
        }
    }
    onToggled: model.checkState = checked ? 1 : 0
    focusPolicy: Qt.TabFocus
    Keys.onDeletePressed: if (model.userAdded !== 0) model.removed = true
    Keys.onReturnPressed: ButtonKeys.press(row)
    Keys.onEnterPressed: ButtonKeys.press(row)
    onActiveFocusChanged: if (activeFocus) ListView.view.positionViewAtIndex(index, ListView.Contain)

    contentItem: Item {
        Image {
            id: icon
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            source: model.image
            sourceSize: Qt.size(32, 32)
            mipmap: true
            fillMode: Image.PreserveAspectFit
        }
        Text {
            objectName: "appName"
            anchors.left: icon.right
            anchors.leftMargin: 14
            anchors.right: remove.visible ? remove.left : switchIndicator.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: model.name
            font.pixelSize: tkxStyle.textSize(15, TkxApp.guiScaleFactor)
            font.family: "Roboto"
            color: tkxStyle.descriptionTextColor
            elide: Text.ElideRight
        }
        Text {
            id: remove
            objectName: "appRemove"
            anchors.right: parent.right
            anchors.rightMargin: 50
            anchors.verticalCenter: parent.verticalCenter
            visible: model.userAdded !== 0
            text: "\u2716"
            font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
            color: tkxStyle.descriptionTextColor
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                cursorShape: Qt.PointingHandCursor
                onClicked: model.removed = true
            }
        }
        Rectangle {
            x: 16
            anchors.bottom: parent.bottom
            width: parent.width - 32
            height: Math.max(1, 1 / TkxApp.guiScaleFactor)
            color: tkxStyle.delimiterLineColor
        }
        Item {
            id: switchIndicator
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 30
        }
    }
    indicator: CustomSwitchIndicator {
        objectName: "appSwitch"
        control: row
        x: row.width - width - 16
        y: (row.height - height) / 2
        width: 24
        height: 30
        checkedColor: tkxStyle.switchEnabledCheckedColor
    }
}

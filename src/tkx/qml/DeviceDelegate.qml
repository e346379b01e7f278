import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// One device of the device-limit page: platform, name, shortened ID, last activity, and the
// button that signs it out.
// objectNames: device_<identifier>, disconnect_<identifier>, deviceIdHint and deviceIdToolTip (first row only)
ItemDelegate {
    id: row

    signal disconnectRequested(string deviceId)

    height: 100
    topPadding: 5
    bottomPadding: 5
    leftPadding: 40
    rightPadding: 24
    hoverEnabled: true
    // The row itself does nothing: Tab goes on to its "Disconnect".
    focusPolicy: Qt.NoFocus
    background: Rectangle { color: row.hovered ? tkxStyle.deviceDelegateHoverBgColor : tkxStyle.deviceDelegateBgColor }

    readonly property string shortId: model.identifier.length > 8 ? model.identifier.substring(0, 8) + "..."
                                                                   : model.identifier

    contentItem: Item {
        Column {
            width: 180
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Item {
                width: parent.width
                height: platform.height
                Image {
                    anchors.right: platform.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: platform.verticalCenter
                    width: 16
                    height: 16
                    sourceSize: Qt.size(32, 32)
                    fillMode: Image.PreserveAspectFit
                    source: model.platformPic
                }
                Text {
                    id: platform
                    text: model.platform
                    font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
                    font.family: "Roboto"
                    font.weight: Font.DemiBold
                    color: tkxStyle.deviceKindTextColor
                }
            }
            Text {
                width: parent.width
                visible: model.deviceName !== ""
                text: qsTr("Name: ") + model.deviceName
                font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
                font.family: "Roboto"
                elide: Text.ElideRight
                color: tkxStyle.devicesDescriptionTextColor
            }
            Item {
                width: parent.width
                height: idText.height
                Text {
                    id: idText
                    objectName: "deviceId"
                    text: qsTr("ID: ") + row.shortId
                    font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
                    font.family: "Roboto"
                    color: tkxStyle.devicesDescriptionTextColor
                }
                Image {
                    objectName: "deviceIdHint"
                    visible: model.showHint
                    // The row's "Disconnect" reached with Tab shows the hint as the pointer
                    // does, for as long as it has the keyboard.
                    readonly property bool byKeyboard: visible && kick.visualFocus
                    onByKeyboardChanged: byKeyboard ? hint.show(hint.idHint, -1) : hint.close()
                    anchors.left: idText.right
                    anchors.leftMargin: 3
                    anchors.verticalCenter: idText.verticalCenter
                    // Never under the smallest text's size: a smaller mark loses its strokes.
                    width: Math.max(12, tkxStyle.textSize(0, TkxApp.guiScaleFactor))
                    height: width
                    // Drawn at the size the window shows it: a drawing scaled down from a larger one loses
                    // its thin strokes.
                    sourceSize: Qt.size(Math.ceil(width * TkxApp.guiScaleFactor), Math.ceil(height * TkxApp.guiScaleFactor))
                    source: tkxStyle.tooltipImage
                    MouseArea {
                        id: hintMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onContainsMouseChanged: {
                            if (containsMouse)
                                hint.show(hint.idHint, 2000)
                        }
                    }
                    // Under the ID it explains, from where the ID starts: never over it. (Its
                    // place is in page units, its size already scaled.)
                    CustomToolTip {
                        id: hint
                        objectName: "deviceIdToolTip"
                        readonly property string idHint: qsTr("You can see the ID in the application menu or extension settings.")
                        x: -idText.width - 3
                        y: parent.height + 6
                    }
                }
            }
            Text {
                visible: model.date !== ""
                text: qsTr("Activity: ") + model.date
                font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
                font.family: "Roboto"
                color: tkxStyle.devicesDescriptionTextColor
            }
        }

        Button {
            id: kick
            objectName: "disconnect_" + model.identifier
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            flat: true
            hoverEnabled: true
            text: qsTr("Disconnect")
            font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
            font.family: "Roboto"
            font.capitalization: Font.MixedCase
            background: Item {
                FocusMark {
                    shown: kick.visualFocus
                    gap: 0
                    radius: 4
                }
            }
            Keys.onReturnPressed: kick.clicked()
            Keys.onEnterPressed: kick.clicked()
            contentItem: Text {
                text: kick.text
                font: kick.font
                color: kick.hovered ? tkxStyle.deviceKickButtonHoverBgColor : tkxStyle.deviceKickButtonBgColor
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: row.disconnectRequested(model.identifier)
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                cursorShape: Qt.PointingHandCursor
            }
        }
    }
}

import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0
import "CustomDialog"

// The account's signed-in devices when it has reached its limit: choosing one and confirming
// signs in again and signs that device out.
// objectNames: DevicesLimitationPage, devicesBackButton, profileLink, devicesList,
// disconnectDeviceDialog, disconnectDeviceOk, disconnectDeviceCancel, and the rows' names
Item {
    id: page
    objectName: "DevicesLimitationPage"

    property string userDevicesLink

    signal gotoLoginRequested()
    signal removeDeviceRequested()
    signal deviceSelected(string deviceId)

    // For the page that leaves: the confirmation in the window's overlay closes at once.
    function dismissDialogs() {
        confirm.dismiss()
    }

    function initialize() {
        list.ScrollBar.vertical.policy = ScrollBar.AlwaysOn
        scrollBarTimer.restart()
    }

    Timer {
        id: scrollBarTimer
        interval: 500
        onTriggered: list.ScrollBar.vertical.policy = ScrollBar.AsNeeded
    }

    Rectangle {
        id: header
        width: parent.width
        height: 48
        color: tkxStyle.toolBarColor
        BackButton {
            id: back
            objectName: "devicesBackButton"
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            onClicked: page.gotoLoginRequested()
        }
        Text {
            anchors.left: back.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: 2
            text: qsTr("Device Limit")
            font.pixelSize: 18
            font.family: "Roboto"
            font.weight: Font.DemiBold
            color: tkxStyle.toolBarTextColor
            elide: Text.ElideRight
        }
    }

    Rectangle {
        id: description
        anchors.top: header.bottom
        width: parent.width
        // Higher where the text needs more lines (the smallest scale, where its size is kept up).
        height: Math.max(82, Math.ceil(profileLink.contentHeight) + 8)
        color: tkxStyle.devicesDescriptionBgColor
        Text {
            id: profileLink
            objectName: "profileLink"
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: 4
            anchors.bottomMargin: 4
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.RichText
            wrapMode: Text.WordWrap
            font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
            font.family: "Roboto"
            color: tkxStyle.devicesDescriptionTextColor
            text: qsTr("Please disconnect one of these devices to continue.<br>You can manage your devices in the \"%1\" section of the Personal Area.")
                  .arg("<a href=\"" + page.userDevicesLink + "\"><span style=\"color:" + tkxStyle.devicesDescriptionTextColor
                       + "; text-decoration:underline\">" + qsTr("Profile") + "</span></a>")
            onLinkActivated: TkxApp.openLink(link)
            // Its one link is reached with Tab too.
            activeFocusOnTab: true
            Keys.onReturnPressed: TkxApp.openLink(page.userDevicesLink)
            Keys.onEnterPressed: TkxApp.openLink(page.userDevicesLink)
            Keys.onSpacePressed: TkxApp.openLink(page.userDevicesLink)
            FocusMark {
                shown: parent.activeFocus
                aroundLines: true
                radius: 2
            }
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
            }
        }
    }

    ListView {
        id: list
        objectName: "devicesList"
        anchors.top: description.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        currentIndex: -1
        model: typeof deviceModel === "undefined" ? null : deviceModel
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        delegate: DeviceDelegate {
            objectName: "device_" + model.identifier
            width: ListView.view.width
            onDisconnectRequested: {
                page.deviceSelected(deviceId)
                confirm.open()
            }
        }
    }

    LazyPopup {
        id: confirm
        sourceComponent: CustomDialog {
            objectName: "disconnectDeviceDialog"
            text: qsTr("Disconnect this device?")
            footer: CustomDialogButtonBox {
                rightPadding: 20
                CustomDialogButton {
                    objectName: "disconnectDeviceOk"
                    text: qsTr("Disconnect")
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
                CustomDialogButton {
                    objectName: "disconnectDeviceCancel"
                    text: qsTr("Cancel")
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
            }
            onAccepted: page.removeDeviceRequested()
            onRejected: page.deviceSelected("")
        }
    }
}

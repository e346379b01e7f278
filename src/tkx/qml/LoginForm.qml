import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import com.talvex 1.0
import "CustomDialog"
import "KeyFocus.js" as KeyFocus

// The page of a signed-out user: the sign-in area, or the device-limit page when the account
// already uses all its devices (made when first shown).
// A sign-in the service granted but this computer cannot keep is told in a dialog. While the VPN
// service refuses to release the kill switch's block (a sign-out let it go), a notice under the
// areas says that traffic may be held.
// objectNames: loginView, loginFormStack, loginTrafficNotice, signInNotKeptDialog, signInNotKeptOk,
// and those of LoginPage and DevicesLimitationPage
Page {
    id: page

    background: Rectangle { color: tkxStyle.bgColor }

    LoginView {
        id: loginView
        objectName: "loginView"
        // The sign-in form starts with the stored address; then it keeps what the user typed.
        signInEmail: TkxApp.userLogin()
        onGotoLoginPage: {
            var keys = page.keyboardMarked()
            if (devices.item)
                devices.item.dismissDialogs()
            areas.currentIndex = 0
            KeyFocus.giveFirst(signInArea, keys)
        }
        onGotoDevicesPage: {
            var keys = page.keyboardMarked()
            devices.active = true
            areas.currentIndex = 1
            devices.item.initialize()
            KeyFocus.giveFirst(devices.item, keys)
        }
        onShowBusyIndicator: TkxApp.showBusy()
        onHideBusyIndicator: TkxApp.hideBusy()
        onSignInNotKept: notKeptDialog.open()
    }

    StackLayout {
        id: areas
        objectName: "loginFormStack"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: trafficNotice.visible ? trafficNotice.top : parent.bottom
        anchors.bottomMargin: trafficNotice.visible ? 8 : 0
        currentIndex: 0

        LoginPage { id: signInArea }

        // Made the first time the service answers with the device limit, then kept.
        Loader {
            id: devices
            active: false
            sourceComponent: DevicesLimitationPage {
                userDevicesLink: loginView.userDevicesLink
                onGotoLoginRequested: loginView.gotoLogin()
                onRemoveDeviceRequested: loginView.removeDeviceRequested()
                onDeviceSelected: loginView.device2Remove = deviceId
            }
        }
    }

    Text {
        id: trafficNotice
        objectName: "loginTrafficNotice"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        anchors.bottomMargin: 12
        visible: text !== ""
        text: loginView.trafficNotice
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
        font.family: "Roboto"
        color: tkxStyle.importantTextColor
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    LazyPopup {
        id: notKeptDialog
        sourceComponent: CustomDialog {
            objectName: "signInNotKeptDialog"
            title: qsTr("Sign-in not kept")
            text: loginView.notKeptText
            footer: CustomDialogButtonBox {
                rightPadding: 20 * TkxApp.guiScaleFactor
                CustomDialogButton {
                    objectName: "signInNotKeptOk"
                    text: qsTr("OK")
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
            }
        }
    }

    // The area shown takes the keyboard on its first control, marked when the keyboard was
    // marked before; Esc on the device list goes back to the sign-in area as its arrow does.
    function keyboardMarked() {
        return KeyFocus.byKeys(page.Window.window ? page.Window.window.activeFocusItem : null)
    }
    function escapePressed() {
        if (areas.currentIndex !== 1)
            return false
        loginView.gotoLogin()
        return true
    }

    Component.onCompleted: loginView.initialize()
    // Destroyed only later: the dialogs in the window's overlay go now.
    StackView.onRemoved: {
        if (devices.item)
            devices.item.dismissDialogs()
        notKeptDialog.dismiss()
    }
}

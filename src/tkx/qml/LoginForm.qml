import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import com.talvex 1.0
import "CustomDialog"
import "KeyFocus.js" as KeyFocus

// The page of a signed-out user: the sign-in area, or the device-limit page when the account
// already uses all its devices (made when first shown).
// A sign-in the service granted but this computer cannot keep is told in a dialog.
// objectNames: loginView, loginFormStack, signInNotKeptDialog, signInNotKeptOk, and those of
// LoginPage and DevicesLimitationPage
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
        anchors.fill: parent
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

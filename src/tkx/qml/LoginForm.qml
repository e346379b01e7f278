import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import com.talvex 1.0
import "CustomDialog"

// The page of a signed-out user: the sign-in area, or the device-limit page when the account
// already uses all its devices.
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
            devices.dismissDialogs()
            areas.currentIndex = 0
        }
        onGotoDevicesPage: {
            areas.currentIndex = 1
            devices.initialize()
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

        LoginPage {}

        DevicesLimitationPage {
            id: devices
            userDevicesLink: loginView.userDevicesLink
            onGotoLoginRequested: loginView.gotoLogin()
            onRemoveDeviceRequested: loginView.removeDeviceRequested()
            onDeviceSelected: loginView.device2Remove = deviceId
        }
    }

    CustomDialog {
        id: notKeptDialog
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

    Component.onCompleted: loginView.initialize()
    // Destroyed only later: the dialogs in the window's overlay go now.
    StackView.onRemoved: {
        devices.dismissDialogs()
        notKeptDialog.dismiss()
    }
}

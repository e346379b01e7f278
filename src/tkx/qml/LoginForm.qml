import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import com.talvex 1.0

// The page of a signed-out user: the sign-in area, or the device-limit page when the account
// already uses all its devices.
// objectNames: loginView, loginFormStack, and those of LoginPage and DevicesLimitationPage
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

    Component.onCompleted: loginView.initialize()
    // Destroyed only later: the device page's dialog in the window's overlay goes now.
    StackView.onRemoved: devices.dismissDialogs()
}

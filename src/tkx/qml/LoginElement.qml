import QtQuick 2.15
import com.talvex 1.0

// The sign-in form.
// objectNames: loginEmailField, loginPasswordField, loginShowPasswordButton, loginButton,
// passwordRecoveryButton
Item {
    id: element
    objectName: "loginElement"

    // `email`: what the e-mail field shows, for the recovery form to start from.
    signal recoveryRequested(string email)

    LoginPasswordItem {
        id: fields
        namePrefix: "login"
        width: parent.width
        email: loginView.signInEmail
        onEmailChanged: loginView.signInEmail = email
        onSubmitted: loginView.loginRequested(fields.email, fields.password)
    }
    ActionButton {
        id: loginButton
        objectName: "loginButton"
        anchors.top: fields.bottom
        anchors.topMargin: 46
        width: parent.width
        text: qsTr("Login")
        onClicked: loginView.loginRequested(fields.email, fields.password)
    }
    SecondaryButton {
        objectName: "passwordRecoveryButton"
        anchors.top: loginButton.bottom
        anchors.topMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Password recovery")
        onClicked: element.recoveryRequested(fields.email)
    }

    Component.onCompleted: loginView.loginPageInit()
}

import QtQuick 2.15
import com.talvex 1.0

// The sign-in form; a failed sign-in is told under the fields, apart from them, and there too,
// after a sign-out the service made, that the session has ended, until the user acts.
// objectNames: loginEmailField, loginPasswordField, loginShowPasswordButton, loginServiceMessage,
// loginButton, passwordRecoveryButton
Item {
    id: element
    objectName: "loginElement"

    // `email`: what the e-mail field shows, for the recovery form to start from.
    signal recoveryRequested(string email)

    // The height its content asks for: the sign-in area makes room for a long message.
    implicitHeight: recoveryButton.y + recoveryButton.height

    LoginPasswordItem {
        id: fields
        namePrefix: "login"
        width: parent.width
        email: loginView.signInEmail
        onEmailChanged: loginView.signInEmail = email
        onSubmitted: loginView.loginRequested(fields.email, fields.password)
        onEdited: loginView.edited()
    }
    FormMessage {
        id: failure
        objectName: "loginServiceMessage"
        anchors.top: fields.bottom
        anchors.topMargin: fields.usedHeight - fields.height
        width: parent.width
        text: loginView.serviceErrorString !== "" ? loginView.serviceErrorString : loginView.sessionEndedText
    }
    ActionButton {
        id: loginButton
        objectName: "loginButton"
        anchors.top: failure.visible ? failure.bottom : fields.bottom
        anchors.topMargin: failure.visible ? 16 : 46
        width: parent.width
        text: qsTr("Login")
        onClicked: loginView.loginRequested(fields.email, fields.password)
    }
    SecondaryButton {
        id: recoveryButton
        objectName: "passwordRecoveryButton"
        anchors.top: loginButton.bottom
        anchors.topMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Password recovery")
        onClicked: element.recoveryRequested(fields.email)
    }

    Component.onCompleted: loginView.loginPageInit()
}

import QtQuick 2.15
import com.talvex 1.0

// The sign-up form, with the links to the terms and the privacy policy.
// objectNames: signUpEmailField, signUpPasswordField, signUpShowPasswordButton, signUpButton,
// alreadyHaveAccountButton, termsText
Item {
    id: element
    objectName: "createAccountElement"

    signal signInRequested()

    // The height its content asks for, the terms under the last button: more than it is given
    // when a long error and the password rule wrap in the larger texts of a small scale.
    implicitHeight: alreadyHaveAccount.y + alreadyHaveAccount.height + terms.height + terms.anchors.bottomMargin

    LoginPasswordItem {
        id: fields
        namePrefix: "signUp"
        width: parent.width
        onSubmitted: loginView.registrationRequested(fields.email, fields.password)
    }
    ActionButton {
        id: signUpButton
        objectName: "signUpButton"
        anchors.top: fields.bottom
        anchors.topMargin: 46
        width: parent.width
        text: qsTr("Sign up")
        onClicked: loginView.registrationRequested(fields.email, fields.password)
    }
    SecondaryButton {
        id: alreadyHaveAccount
        objectName: "alreadyHaveAccountButton"
        anchors.top: signUpButton.bottom
        anchors.topMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Already have an account?")
        onClicked: element.signInRequested()
    }
    Text {
        id: terms
        font.family: "Roboto"
        objectName: "termsText"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pixelSize: tkxStyle.textSize(12, TkxApp.guiScaleFactor)
        textFormat: Text.RichText
        color: tkxStyle.loginSecondaryTextColor
        // The links are underlined, in a colour of their own.
        readonly property color linkColor: tkxStyle.aboutLinkColor
        text: loginView.termsText(linkColor)
        onLinkActivated: TkxApp.openLink(link)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }

    Component.onCompleted: loginView.registrationPageInit()
}

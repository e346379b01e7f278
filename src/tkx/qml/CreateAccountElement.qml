import QtQuick 2.15
import com.talvex 1.0

// The sign-up form, with the links to the terms and the privacy policy; a failed sign-up is told
// under the fields, apart from them.
// objectNames: signUpEmailField, signUpPasswordField, signUpShowPasswordButton,
// signUpServiceMessage, signUpButton, alreadyHaveAccountButton, termsText
Item {
    id: element
    objectName: "createAccountElement"

    signal signInRequested()

    // The height its content asks for, the terms under the last button: more than it is given
    // when a long error and the password rule wrap in the larger texts of a small scale.
    readonly property real buttonGap: failure.visible ? 16 : 46
    implicitHeight: (failure.visible ? fields.usedHeight + failure.height : fields.height) + buttonGap
                    + signUpButton.height + alreadyHaveAccount.anchors.topMargin + alreadyHaveAccount.height
                    + terms.height + 20
    // What it is given less than that (once the sign-in area has given what it can) comes out of
    // the gap over the button, then out of the one under the terms.
    readonly property real lacking: height > 0 ? Math.max(0, implicitHeight - height) : 0

    LoginPasswordItem {
        id: fields
        namePrefix: "signUp"
        width: parent.width
        // A sign-up that failed at the service had a password that met the rule: while the failure
        // is told, the rule gives it its room (the larger texts of a small scale have no other).
        hintShown: !failure.visible
        onSubmitted: loginView.registrationRequested(fields.email, fields.password)
    }
    FormMessage {
        id: failure
        objectName: "signUpServiceMessage"
        anchors.top: fields.bottom
        anchors.topMargin: fields.usedHeight - fields.height
        width: parent.width
        text: loginView.serviceErrorString
    }
    ActionButton {
        id: signUpButton
        objectName: "signUpButton"
        anchors.top: failure.visible ? failure.bottom : fields.bottom
        anchors.topMargin: element.buttonGap - Math.min(element.buttonGap - 4, element.lacking)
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
        anchors.bottomMargin: 20 - Math.min(12, Math.max(0, element.lacking - (element.buttonGap - 4)))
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

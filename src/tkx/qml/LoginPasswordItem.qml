import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0
import "ButtonKeys.js" as ButtonKeys

// The e-mail and password fields of the sign-in forms, with their error texts.
// objectNames (with namePrefix "login" or "signUp"): <prefix>EmailField, <prefix>PasswordField,
// <prefix>ShowPasswordButton
Item {
    id: block

    property string namePrefix
    property alias email: emailItem.text
    property alias password: passwordField.text
    property alias emailField: emailItem.field
    property alias passwordField: passwordField
    // Whether the password rule shows while it is a hint (an error about the password shows
    // always).
    property bool hintShown: true

    signal submitted()
    // The user typed in either field.
    signal edited()

    // Taller by what a long error under the e-mail adds.
    height: 114 + emailItem.height
    // The height down to the end of the password's text, which a long rule in the larger texts
    // of a small scale takes past the item's own: what follows a message goes under it.
    readonly property real usedHeight: Math.max(height, passwordText.visible ? passwordText.y + passwordText.height + 8 : 0)

    TextEditWithHintItem {
        id: emailItem
        width: parent.width
        errorRoomBelow: passwordField.anchors.topMargin
        placeholderText: qsTr("E-mail")
        errorMessage: loginView.loginErrorString
        field.objectName: block.namePrefix + "EmailField"
        field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
        field.onAccepted: block.submitted()
        field.onTextEdited: block.edited()
    }

    LoginTextField {
        id: passwordField
        objectName: block.namePrefix + "PasswordField"
        anchors.top: emailItem.bottom
        anchors.topMargin: 32
        width: parent.width
        rightPadding: 40
        placeholderText: qsTr("Password")
        echoMode: eye.checked ? TextInput.Password : TextInput.Normal
        // Every character hidden at once: a desktop has no touch keyboard to check a key by.
        passwordMaskDelay: 0
        alert: passwordText.visible && !loginView.isPasswordHint
        onAccepted: block.submitted()
        onTextEdited: block.edited()

        AbstractButton {
            id: eye
            objectName: block.namePrefix + "ShowPasswordButton"
            checkable: true
            checked: true
            // Shows or hides the password by Return and Enter too, as by Space.
            Keys.onReturnPressed: ButtonKeys.press(eye)
            Keys.onEnterPressed: ButtonKeys.press(eye)
            width: 24
            height: 24
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -3
            contentItem: Image {
                sourceSize: Qt.size(48, 48)
                source: eye.checked ? tkxStyle.showPasswordButtonImage : tkxStyle.dontShowPasswordButtonImage
            }
            background: Item {
                FocusMark {
                    shown: eye.visualFocus
                    radius: 4
                }
            }
        }
    }

    Text {
        font.family: "Roboto"
        id: passwordText
        objectName: block.namePrefix + "PasswordText"
        anchors.top: passwordField.bottom
        anchors.topMargin: 3
        x: 16
        width: parent.width - 32
        text: loginView.passwordErrorString
        visible: text !== "" && (block.hintShown || !loginView.isPasswordHint)
        font.pixelSize: tkxStyle.textSize(12, TkxApp.guiScaleFactor)
        wrapMode: Text.Wrap
        color: loginView.isPasswordHint ? tkxStyle.loginSecondaryTextColor : tkxStyle.importantTextColor
    }
}

import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// Password recovery: the form, then the confirmation once the request went through; a failed
// request is told under the field, apart from it.
// objectNames: recoveryEmailField, recoveryServiceMessage, recoverButton, recoveryBackButton,
// recoverySentBackButton, recoveryStack
Item {
    id: element
    objectName: "recoveryElement"

    // The address the form starts with: the one the sign-in form showed, else the stored one.
    property string email: TkxApp.userLogin()

    signal backRequested()

    StackView {
        id: steps
        objectName: "recoveryStack"
        anchors.fill: parent
        initialItem: form
        replaceEnter: FadeIn {}
        replaceExit: FadeOut {}
    }

    Connections {
        target: loginView
        function onSwitch2AccountRecoveryPage() { steps.replace(sent) }
    }

    Component {
        id: form
        Item {
            RecoveryHeading {
                id: heading
                text: qsTr("Password recovery")
            }
            TextEditWithHintItem {
                id: email
                anchors.top: heading.bottom
                anchors.topMargin: 50
                width: parent.width
                placeholderText: qsTr("E-mail")
                text: element.email
                errorMessage: loginView.loginErrorString
                // The button's edge keeps clear of the error.
                errorRoomBelow: recover.anchors.topMargin - 12
                field.objectName: "recoveryEmailField"
                field.onAccepted: loginView.accountRestorationRequested(email.text)
            }
            FormMessage {
                id: failure
                objectName: "recoveryServiceMessage"
                anchors.top: email.bottom
                anchors.topMargin: 12
                width: parent.width
                text: loginView.serviceErrorString
            }
            ActionButton {
                id: recover
                objectName: "recoverButton"
                anchors.top: failure.visible ? failure.bottom : email.bottom
                anchors.topMargin: failure.visible ? 16 : 45
                width: parent.width
                text: qsTr("Recover")
                onClicked: loginView.accountRestorationRequested(email.text)
            }
            SecondaryButton {
                objectName: "recoveryBackButton"
                anchors.top: recover.bottom
                anchors.topMargin: 8
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Back")
                onClicked: element.backRequested()
            }
            Component.onCompleted: loginView.restorePageInit()
        }
    }

    Component {
        id: sent
        Item {
            RecoveryHeading {
                id: heading
                text: qsTr("Check your email")
            }
            Text {
                id: note
                anchors.top: heading.bottom
                anchors.topMargin: 50
                x: 10
                width: parent.width - 20
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
                font.family: "Roboto"
                color: tkxStyle.secondaryTextColor
                text: qsTr("We have sent a password recovery link to your email.")
            }
            ActionButton {
                objectName: "recoverySentBackButton"
                anchors.top: note.bottom
                anchors.topMargin: 50
                width: parent.width
                text: qsTr("Back")
                onClicked: element.backRequested()
            }
        }
    }
}

import QtQuick 2.15
import QtQuick.Controls 2.15

// The sign-in area: the logo over the sign-in and sign-up forms, or the password recovery.
// objectNames: loginLogoClicks, loginStack
Item {
    id: area

    Item {
        id: logoBox
        anchors.horizontalCenter: parent.horizontalCenter
        y: 40
        width: 86
        height: 74

        Image {
            id: logo
            anchors.fill: parent
            source: "qrc:/Resources/logo.svg"
            sourceSize: Qt.size(172, 148)
            fillMode: Image.PreserveAspectFit
            visible: false
        }
        DrawnShadow {
            anchors.fill: logo
            source: logo
            horizontalOffset: 8
            verticalOffset: 8
            radius: 8
            samples: 3
            color: tkxStyle.logoShadowColor
        }
        FourClickHandler {
            objectName: "loginLogoClicks"
            anchors.fill: parent
        }
    }

    StackView {
        id: stack
        objectName: "loginStack"
        anchors.top: logoBox.bottom
        anchors.topMargin: 33
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        initialItem: signInSignUp
        replaceEnter: FadeIn {}
        replaceExit: FadeOut {}
    }

    Component {
        id: signInSignUp
        SignInSignUpItem { onRecoveryRequested: function(email) { stack.replace(recovery, {"email": email}) } }
    }
    Component {
        id: recovery
        RecoveryElement { onBackRequested: stack.replace(signInSignUp) }
    }
}

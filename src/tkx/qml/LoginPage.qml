import QtQuick 2.15
import QtQuick.Controls 2.15

// The sign-in area: the logo over the sign-in and sign-up forms, or the password recovery.
// objectNames: loginLogoClicks, loginStack
Item {
    id: area

    // Where the form shown asks for more height than it has under the logo (the larger texts of
    // a small scale), the gaps over and under the logo give it, down to 16 and 12.
    readonly property real shortfall: Math.max(0, (stack.currentItem ? stack.currentItem.implicitHeight : 0)
                                                  - (area.height - 40 - logoBox.height - 33))
    readonly property real squeeze: Math.min(1, shortfall / (24 + 21))

    Item {
        id: logoBox
        anchors.horizontalCenter: parent.horizontalCenter
        y: 40 - 24 * area.squeeze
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
        anchors.topMargin: 33 - 21 * area.squeeze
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

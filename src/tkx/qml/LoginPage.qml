import QtQuick 2.15
import QtQuick.Controls 2.15

// The sign-in area: the logo over the sign-in and sign-up forms, or the password recovery.
// objectNames: loginLogoClicks, loginStack
Item {
    id: area

    // Where the form shown asks for more height than it has under the logo (the larger texts of
    // a small scale), the gaps over and under the logo give it, down to 16 and 12.
    // The room is given a turn of the event loop after the form asks for it, never inside the
    // change that made it ask: a form asks for more or less as its width changes (a notice that
    // wraps), and the stack view sets a form's width and then its height from the size it was
    // given when its own change began. Given at once, the room moved the stack inside that
    // change, and the form kept the height the stack had before (the sign-up form after a
    // sign-out the service made: its terms over the window's top edge).
    readonly property real asked: Math.max(0, (stack.currentItem ? stack.currentItem.implicitHeight : 0)
                                              - (area.height - 40 - logoBox.height - 33))
    property real shortfall: 0
    onAskedChanged: Qt.callLater(area.giveRoom)
    Component.onCompleted: giveRoom()
    function giveRoom() { shortfall = asked }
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

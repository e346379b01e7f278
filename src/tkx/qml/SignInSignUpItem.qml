import QtQuick 2.15
import QtQuick.Controls 2.15

// The tabs "Sign In" and "Sign Up" over their forms.
// objectNames: signInTab, signUpTab, signInSignUpStack
Item {
    id: item

    signal recoveryRequested(string email)

    // The height the tabs and the form shown ask for.
    implicitHeight: forms.y + (forms.currentItem ? forms.currentItem.implicitHeight : 0)

    // The highlight slides only once the page has settled.
    property bool highlightAnimated: false
    Timer {
        interval: 300
        running: true
        onTriggered: item.highlightAnimated = true
    }

    TabBar {
        id: tabs
        width: parent.width
        height: 39
        padding: 0
        spacing: 0
        // The tabs only: the highlight is the background's, not an underline.
        contentItem: ListView {
            model: tabs.contentModel
            currentIndex: tabs.currentIndex
            orientation: ListView.Horizontal
            interactive: false
            spacing: 0
        }
        background: Rectangle {
            color: tkxStyle.tabBarBgColor
            radius: height / 2
            Rectangle {
                objectName: "tabHighlight"
                width: parent.width / 2
                height: parent.height
                radius: height / 2
                x: tabs.currentIndex * width
                color: tkxStyle.tabButtonActiveColor
                border.width: 3
                border.color: tkxStyle.tabBarHighlightBorderColor
                Behavior on x {
                    enabled: item.highlightAnimated
                    NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
                }
            }
        }

        CustomTabButton {
            id: signInTab
            objectName: "signInTab"
            height: tabs.height
            text: qsTr("Sign In")
            onToggled: if (forms.currentItem.objectName !== "loginElement") forms.replace(signIn)
        }
        CustomTabButton {
            objectName: "signUpTab"
            height: tabs.height
            text: qsTr("Sign Up")
            onToggled: if (forms.currentItem.objectName !== "createAccountElement") forms.replace(signUp)
        }
    }

    StackView {
        id: forms
        objectName: "signInSignUpStack"
        anchors.top: tabs.bottom
        anchors.topMargin: 36
        anchors.bottom: parent.bottom
        width: parent.width
        initialItem: signIn
        replaceEnter: FadeIn {}
        replaceExit: FadeOut {}
    }

    Component {
        id: signIn
        LoginElement { onRecoveryRequested: function(email) { item.recoveryRequested(email) } }
    }
    Component {
        id: signUp
        CreateAccountElement {
            onSignInRequested: {
                signInTab.checked = true
                forms.replace(signIn)
            }
        }
    }
}

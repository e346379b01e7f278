import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import com.talvex 1.0
import "PreferencesItems"

// The home page: the location with its flag, the connect switch with the connection state, the
// route split by country, and the subscription.
// objectNames: homeView, menuBurger (toolbar), locationButton, connectSwitch, connectionText,
// connectionNotice, subnetSplitBox, subnetSplitSwitch (its inner switch: "switch"), subscriptionButton,
// hintDismissArea
Page {
    id: page
    objectName: "HomeForm"

    property bool showSubnetSplitTooltip: homeView.showSubnetSplitTooltip
    property bool subnetSplitAppeared: false

    // The column from the connect switch down to the route split stays clear of the subscription,
    // and so does the route split's hint, which opens under the box: its room (the hint with its
    // shadow, and a gap of 4) is kept whether it shows or not, so that the page never moves under
    // the pointer that opened it. What a notice of several lines and
    // a wrapped caption (the larger texts of a small scale) need beyond the room comes from the
    // gap over the switch first, then from the one over the route split, then from the gap over
    // the location and last from the one under the subscription. The room is measured with
    // those gaps as designed.
    readonly property real hintRoom: subnetSplitSwitch.hintReach > 0
                                     ? subnetSplitSwitch.y + subnetSplitSwitch.height - subnetSplitBox.height
                                       + subnetSplitSwitch.hintReach + 4
                                     : 0
    readonly property real columnHeight: connectSwitch.height + connectionText.anchors.topMargin
                                         + connectionText.height
                                         + (connectionNotice.visible ? connectionNotice.anchors.topMargin
                                                                       + connectionNotice.height : 0)
                                         + (subnetSplitBox.visible ? 30 + subnetSplitBox.height
                                                                     + Math.max(0, hintRoom - 12) : 0)
    readonly property real columnRoom: subscriptionButton.parent.height - 40 - subscriptionButton.height - 12
                                       - (37 + locationButton.height)
    readonly property real squeeze: Math.max(0, 81 + columnHeight - columnRoom)
    // What each gap gives of the squeeze, in that order.
    function squeezed(before, most) {
        return Math.min(most, Math.max(0, squeeze - before))
    }

    background: Rectangle { color: tkxStyle.primaryColor }

    HomeView {
        id: homeView
        objectName: "homeView"
    }

    header: CustomToolbar {
        height: 80
        background: Item {}
    }

    Image {
        width: parent.width
        y: 6
        sourceSize: Qt.size(360, 405)
        fillMode: Image.PreserveAspectFit
        source: tkxStyle.homeBgImage
    }

    BorderedButton {
        id: locationButton
        objectName: "locationButton"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 37 - page.squeezed(57 + 14, 25)
        implicitHeight: 49
        width: Math.min(implicitWidth, parent.width - 32)
        leftPadding: 15
        rightPadding: 20
        borderColor: "transparent"
        borderColorHovered: "transparent"
        borderRadius: 5
        backgroundColor: tkxStyle.homeButtonBgColor
        backgroundHoverColor: tkxStyle.homeButtonBgHoverColor
        font.capitalization: Font.MixedCase

        contentItem: Row {
            spacing: 10
            RoundedImage {
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 22
                sourceSize: Qt.size(32, 22)
                fillMode: Image.PreserveAspectFit
                smooth: true
                source: homeView.locationCode !== "" ? flagsProvider.image(homeView.locationCode).url : ""
                visible: status === Image.Ready
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: homeView.locationName
                font.pixelSize: 20
                font.weight: Font.Normal
                font.family: "Roboto"
                color: tkxStyle.locationButtonTextColor
                elide: Text.ElideRight
                width: Math.min(implicitWidth, page.width - 32 - 15 - 20 - 42)
            }
        }
        onClicked: TkxApp.gotoLocationsPage()

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: Qt.PointingHandCursor
        }
    }

    ConnectSwitch {
        id: connectSwitch
        objectName: "connectSwitch"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: locationButton.bottom
        anchors.topMargin: 81 - page.squeezed(0, 57)
        focus: true
        connected: homeView.isConnected
        loading: homeView.isLoading
        isHandlerOn: homeView.isHandlerOn
        connectedColor: tkxStyle.connectSwitchConnectedColor
        disconnectedColor: tkxStyle.connectSwitchDisconnectedColor
        handleColor: tkxStyle.connectSwitchHandleColor
        onToggled: homeView.toggleConnection()
    }

    Text {
        id: connectionText
        objectName: "connectionText"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: connectSwitch.bottom
        anchors.topMargin: 16
        text: homeView.connectionText
        font.pixelSize: 20
        font.family: "Roboto"
        color: tkxStyle.secondaryTextColor
    }

    Text {
        id: connectionNotice
        objectName: "connectionNotice"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: connectionText.bottom
        anchors.topMargin: 8
        width: 296
        visible: text !== ""
        text: homeView.connectionNotice
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
        font.family: "Roboto"
        color: tkxStyle.textEditBorderWarningColor
    }

    Rectangle {
        id: subnetSplitBox
        objectName: "subnetSplitBox"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: connectionNotice.visible ? connectionNotice.bottom : connectionText.bottom
        anchors.topMargin: 30 - page.squeezed(57, 14)
        width: 296
        height: subnetSplitSwitch.height + 12
        color: "transparent"
        border.width: Math.max(1, 1 / TkxApp.guiScaleFactor)
        border.color: tkxStyle.borderColor
        radius: 5
        opacity: 0
        visible: opacity > 0

        Behavior on opacity {
            id: fade
            enabled: false
            NumberAnimation { duration: 700; easing.type: Easing.InOutQuad }
        }

        CustomSwitch {
            id: subnetSplitSwitch
            objectName: "subnetSplitSwitch"
            x: 16
            width: parent.width - 32
            anchors.verticalCenter: parent.verticalCenter
            text: homeView.subnetSplitMainSwitchText
            hintText: homeView.subnetSplitMainSwitchTooltip
            showHint: page.showSubnetSplitTooltip
            textColor: tkxStyle.secondaryTextColor
            textSize: 17
            switchWidth: 34
            switchHeight: 41
            tooltipImgWidth: 15
            tooltipImgHeight: 15
            hintTopRightMode: true
            hintFirstLineRightOffset: 8
            checked: homeView.subnetSplitEnabled
            onSwitchCheckedChanged: homeView.subnetSplitEnabled = checked
            onHintDismissed: page.dismissHint()
        }
    }

    BorderedButton {
        id: subscriptionButton
        objectName: "subscriptionButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40 - page.squeezed(57 + 14 + 25, 20)
        width: 296
        implicitHeight: 45
        padding: 30
        topPadding: 0
        bottomPadding: 0
        borderColor: "transparent"
        borderColorHovered: "transparent"
        borderRadius: height / 2
        backgroundColor: tkxStyle.homeButtonBgColor
        backgroundHoverColor: tkxStyle.homeButtonBgHoverColor
        onClicked: TkxApp.openSubscribtionLink()

        background: Rectangle {
            radius: subscriptionButton.height / 2
            color: subscriptionButton.hovered ? tkxStyle.homeButtonBgHoverColor : tkxStyle.homeButtonBgColor
            clip: true

            // While unpaid: the call to renew, with a shine passing over it. Both ends of the
            // gradient are dark enough for the white text (4.5:1).
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                visible: !homeView.paid
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop {
                        position: 0
                        color: subscriptionButton.hovered || subscriptionButton.pressed ? "#B71C1C" : "#C62828"
                    }
                    GradientStop {
                        position: 1
                        color: subscriptionButton.hovered || subscriptionButton.pressed ? "#A8360A" : "#C2410C"
                    }
                }
            }
            // A band of a fifth of the width whose bright middle crosses from 1.2 widths before
            // the button to 2.2 widths after its left edge.
            Rectangle {
                id: shine
                visible: !homeView.paid
                width: parent.width * 0.2
                height: parent.height
                property real shift: -1.3
                x: parent.width * shift
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 0.5; color: "#66FFFFFF" }
                    GradientStop { position: 1; color: "transparent" }
                }
                NumberAnimation on shift {
                    from: -1.3
                    to: 2.1
                    duration: 3200
                    easing.type: Easing.InOutQuad
                    loops: Animation.Infinite
                    running: shine.visible
                }
            }
        }
        // Over the button, not in its background, which clips the shine.
        FocusMark {
            parent: subscriptionButton
            shown: subscriptionButton.visualFocus
            radius: subscriptionButton.height / 2 + gap + border.width
        }

        contentItem: Text {
            text: homeView.subscriptionText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            font.family: "Roboto"
            font.capitalization: Font.MixedCase
            font.pixelSize: tkxStyle.textSize(homeView.paid ? 14 : 16, TkxApp.guiScaleFactor)
            color: homeView.paid ? tkxStyle.subscriptionPaidTextColor : "#FFFFFF"
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: Qt.PointingHandCursor
        }
    }

    // While the route-split hint is up, the first press anywhere dismisses it and goes on.
    MouseArea {
        objectName: "hintDismissArea"
        // Over the header too: the whole page.
        parent: page
        anchors.fill: parent
        z: 1000
        enabled: page.showSubnetSplitTooltip
        onPressed: {
            page.dismissHint()
            mouse.accepted = false
        }
    }

    // Esc on the home page: the route-split hint put away (the keyboard's way to dismiss it)
    // and the keyboard back on the connect switch.
    function escapePressed() {
        if (page.showSubnetSplitTooltip)
            page.dismissHint()
        connectSwitch.forceActiveFocus(Qt.TabFocusReason)
        return true
    }

    function dismissHint() {
        page.showSubnetSplitTooltip = false
        homeView.hideSubnetSplitTooltip()
    }

    Connections {
        target: homeView
        function onSubnetSplitVisibleChanged(value) {
            if (value && !page.subnetSplitAppeared) {
                page.subnetSplitAppeared = true
                fade.enabled = false
                subnetSplitBox.opacity = 1
                return
            }
            fade.enabled = true
            subnetSplitBox.opacity = value ? 1 : 0
        }
    }

    Component.onCompleted: {
        homeView.initialize()
        if (homeView.subnetSplitVisible) {
            subnetSplitBox.opacity = 1
            page.subnetSplitAppeared = true
        }
        page.forceActiveFocus()
    }
    Component.onDestruction: homeView.deinitialize()
}

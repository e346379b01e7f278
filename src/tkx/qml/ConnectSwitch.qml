import QtQuick 2.15

// The big connect switch. A click, Space or Enter only reports the wish (toggled); the handle
// follows isHandlerOn and the colour follows connected, both set from the connection status.
// A Tab stop, marked while it has the keyboard (the home page gives it the keyboard at first).
Rectangle {
    id: root

    property color connectedColor: "#FF5B27"
    property color disconnectedColor: "#454474"
    property color handleColor: "#FCF9F6"
    property bool checked: false
    property bool loading: false
    property bool connected: false
    property bool isHandlerOn: false
    readonly property int handlePadding: 5

    signal toggled(bool checked)

    width: 176
    height: 84
    color: "transparent"
    activeFocusOnTab: true

    function toggle() {
        root.checked = !root.checked
        root.toggled(root.checked)
    }
    Keys.onSpacePressed: root.toggle()
    Keys.onReturnPressed: root.toggle()
    Keys.onEnterPressed: root.toggle()

    // Clear of the handle, which stands out past the track's ends.
    FocusMark {
        shown: root.activeFocus
        gap: 6
        radius: height / 2
    }

    Rectangle {
        id: track
        objectName: "connectTrack"
        width: parent.width
        height: 68
        anchors.verticalCenter: parent.verticalCenter
        radius: height / 2
        color: root.connected ? root.connectedColor : root.disconnectedColor
        Behavior on color { ColorAnimation { duration: 100 } }
    }

    Item {
        id: handle
        objectName: "connectHandle"
        width: root.height
        height: root.height
        anchors.verticalCenter: parent.verticalCenter
        x: root.isHandlerOn ? track.width - root.height + 2 * root.handlePadding : -2 * root.handlePadding
        Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

        Image {
            id: spinner
            objectName: "connectSpinner"
            anchors.centerIn: parent
            width: 82
            height: 82
            sourceSize: Qt.size(164, 164)
            source: "qrc:/Resources/loader-light.png"
            visible: root.loading
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
                running: root.loading
            }
        }

        Rectangle {
            id: ring
            anchors.centerIn: parent
            width: 82
            height: 82
            radius: width / 2
            color: track.color
            visible: false
        }
        DrawnShadow {
            anchors.fill: ring
            source: ring
            radius: 8
            samples: 17
            color: "#80000000"
            visible: !root.loading
        }

        Rectangle {
            anchors.centerIn: parent
            width: track.height
            height: track.height
            radius: width / 2
            color: root.handleColor
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.toggle()
    }
}

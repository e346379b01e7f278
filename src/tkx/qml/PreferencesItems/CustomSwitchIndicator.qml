import QtQuick 2.15

// The switch's track and round handle; the handle follows the switch and slides unless pressed.
Item {
    id: indicator

    property Item control
    property color checkedColor: "#E33237"
    readonly property color trackColor: !control.enabled ? "#E6E6E6"
                                       : control.checked ? checkedColor : tkxStyle.switchUncheckedColor

    Rectangle {
        id: track
        width: parent.width
        height: parent.height * 0.42
        radius: height / 2
        anchors.verticalCenter: parent.verticalCenter
        color: indicator.trackColor
    }

    Rectangle {
        id: handle
        objectName: "switchHandle"
        width: parent.height * 0.48
        height: width
        radius: width / 2
        anchors.verticalCenter: parent.verticalCenter
        color: "white"
        border.width: 1
        border.color: indicator.trackColor
        x: Math.max(0, Math.min(indicator.width - width, indicator.control.visualPosition * indicator.width - width / 2))

        Behavior on x {
            enabled: !indicator.control.pressed
            NumberAnimation { duration: 300 }
        }
    }
}

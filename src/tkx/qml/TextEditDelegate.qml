import QtQuick 2.15

// The text cursor of the fields: blinks (600 ms shown, 600 ms hidden) while the field shows it.
Rectangle {
    id: cursor

    property bool cursorVisible: false

    width: 2
    color: tkxStyle.cursorColor
    visible: false

    SequentialAnimation {
        running: cursor.cursorVisible
        loops: Animation.Infinite
        PropertyAction { target: cursor; property: "visible"; value: true }
        PauseAnimation { duration: 600 }
        PropertyAction { target: cursor; property: "visible"; value: false }
        PauseAnimation { duration: 600 }
        onRunningChanged: if (!running) cursor.visible = false
    }
}

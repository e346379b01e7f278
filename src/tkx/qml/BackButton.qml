import QtQuick 2.15

// A round button with a chevron pointing left. A Tab stop, marked while it has the keyboard;
// Enter or Space press it as a click does.
Rectangle {
    id: button

    signal clicked()

    width: 24
    height: 24
    radius: height / 2
    color: mouse.containsMouse ? tkxStyle.backButtonHoverBgColor : tkxStyle.backButtonBgColor
    activeFocusOnTab: true
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Keys.onSpacePressed: button.clicked()

    FocusMark {
        shown: button.activeFocus
        radius: height / 2
    }

    Canvas {
        id: chevron
        width: 6
        height: 12
        anchors.centerIn: parent
        antialiasing: true
        property color strokeColor: tkxStyle.backButtonColor
        onStrokeColorChanged: requestPaint()
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = 1
            ctx.lineJoin = "round"
            ctx.lineCap = "round"
            ctx.strokeStyle = strokeColor
            ctx.beginPath()
            ctx.moveTo(width - 0.5, 0.5)
            ctx.lineTo(0.5, height / 2)
            ctx.lineTo(width - 0.5, height - 0.5)
            ctx.stroke()
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}

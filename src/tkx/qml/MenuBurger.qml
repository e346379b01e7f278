import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// The menu button: three bars that open the drawer. A Tab stop, marked when reached with the
// keyboard; Enter or Space press it as a click does.
AbstractButton {
    id: burger

    property color bcolor: "black"
    property alias barsColor: burger.bcolor

    focusPolicy: Qt.TabFocus
    hoverEnabled: true

    contentItem: Item {
        Repeater {
            model: 3
            Rectangle {
                width: 20
                // At least a pixel at every scale, so that the three bars never blur into one.
                height: Math.max(2, 1 / TkxApp.guiScaleFactor)
                color: burger.bcolor
                x: (burger.width - width) / 2
                y: (burger.height - 10) / 2 + index * 5
            }
        }
    }
    background: Item {
        FocusMark {
            shown: burger.visualFocus
            gap: 0
            radius: 4
        }
    }
    Keys.onReturnPressed: burger.clicked()
    Keys.onEnterPressed: burger.clicked()

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        cursorShape: Qt.PointingHandCursor
    }
}

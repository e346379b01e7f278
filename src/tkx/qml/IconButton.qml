import QtQuick 2.15
import QtQuick.Controls 2.15

// A button that is a picture: a Tab stop, marked when reached with the keyboard; Enter or Space
// press it as a click does. Dimmed while disabled.
AbstractButton {
    id: button

    property alias source: picture.source
    property alias sourceSize: picture.sourceSize
    property alias fillMode: picture.fillMode

    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    opacity: enabled ? 1.0 : 0.4

    contentItem: Image {
        id: picture
        fillMode: Image.PreserveAspectFit
    }
    background: Item {
        FocusMark {
            shown: button.visualFocus
            gap: 0
            radius: 4
        }
    }
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        cursorShape: Qt.PointingHandCursor
    }
}

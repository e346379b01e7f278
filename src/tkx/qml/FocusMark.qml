import QtQuick 2.15

// The mark of the control the keyboard is on: an outline just outside its parent, shown while
// `shown` (a control's visualFocus: reached with Tab, not with the mouse).
Rectangle {
    objectName: "focusMark"
    property bool shown: false
    property real gap: 2

    anchors.fill: parent
    anchors.margins: -gap - border.width
    color: "transparent"
    border.width: 2
    border.color: tkxStyle.primaryTextColor
    visible: shown
}

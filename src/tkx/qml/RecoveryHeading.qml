import QtQuick 2.15

// The heading of the password recovery's steps.
Text {
    anchors.horizontalCenter: parent.horizontalCenter
    width: parent.width
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.WordWrap
    font.pixelSize: 24
    font.bold: true
    font.family: "Roboto"
    color: tkxStyle.primaryTextColor
}

import QtQuick 2.15

// The line between two rows of a settings block.
Rectangle {
    width: parent ? parent.width : 0
    height: 1
    color: tkxStyle.delimiterLineColor
}

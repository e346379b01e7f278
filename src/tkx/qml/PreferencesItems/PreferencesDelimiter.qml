import QtQuick 2.15
import com.talvex 1.0

// The line between two rows of a settings block, at least a pixel high at every scale.
Rectangle {
    width: parent ? parent.width : 0
    height: Math.max(1, 1 / TkxApp.guiScaleFactor)
    color: tkxStyle.delimiterLineColor
}

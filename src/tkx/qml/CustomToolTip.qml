import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// A tooltip with a shadow; a press on it dismisses it and goes on to what lies below. It lives
// in the window's overlay, so it scales its own sizes.
ToolTip {
    id: tip

    signal dismissed()
    readonly property real s: TkxApp.guiScaleFactor

    // Shown and hidden by its owner's bindings alone: no Escape or outside press of its own,
    // which would also take the window's Escape shortcut while it shows.
    closePolicy: Popup.NoAutoClose

    topPadding: 8 * s
    bottomPadding: 8 * s
    leftPadding: 12 * s
    rightPadding: 12 * s

    contentItem: Text {
        objectName: "tooltipText"
        text: tip.text
        font.family: tip.font.family
        font.pixelSize: tkxStyle.textSize((tip.font.pixelSize > 0 ? tip.font.pixelSize : 14) * tip.s, 1)
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        color: tkxStyle.tooltipTextColor
    }

    background: Item {
        DrawnShadow {
            anchors.fill: plate
            source: plate
            horizontalOffset: 1
            verticalOffset: 1
            radius: 8
            samples: 16
            color: "#80000000"
        }
        Rectangle {
            id: plate
            anchors.fill: parent
            radius: 8
            color: tkxStyle.tooltipBgColor
        }
        MouseArea {
            anchors.fill: parent
            onPressed: {
                tip.dismissed()
                mouse.accepted = false
            }
        }
    }
}

import QtQuick 2.15
import com.talvex 1.0

// A wrapped text with a hint icon after its end; the hint shows in a tooltip under the mouse or
// while showHint is set. Without a hint text there is no icon and no tooltip.
Item {
    id: root

    property string hintText
    property alias text: label.text
    property alias color: label.color
    property alias font: label.font
    property alias elide: label.elide
    property int textSize: 15
    property bool showHint: false
    property real toolTipImgWidth: 12
    property real toolTipImgHeight: 12
    property bool hintTopRightMode: false
    property real hintFirstLineRightOffset: 3

    signal hintDismissed()

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Text {
        id: label
        anchors.fill: parent
        font.pixelSize: tkxStyle.textSize(root.textSize, TkxApp.guiScaleFactor)
        font.family: "Roboto"
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        color: "#4E4D47"
    }

    Image {
        id: hintIcon
        objectName: "hintIcon"
        visible: root.hintText !== ""
        source: tkxStyle.tooltipImage
        width: root.toolTipImgWidth
        height: root.toolTipImgHeight
        sourceSize: Qt.size(24, 24)
        fillMode: Image.PreserveAspectFit
        x: label.contentWidth + root.hintFirstLineRightOffset
        y: root.hintTopRightMode ? label.y + 5
                                 : label.y + (label.height - label.contentHeight) / 2
                                   + (label.contentHeight - height) / 2

        MouseArea {
            id: hintMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onPressed: mouse.accepted = false
        }

        CustomToolTip {
            objectName: "hintToolTip"
            // Under the whole text, so that it leaves what it explains in view.
            y: Math.max(hintIcon.height, root.height - hintIcon.y) + 6
            text: root.hintText
            // Only while its page is the one shown: a popup would stay over the next page.
            visible: root.hintText !== "" && root.visible && (root.showHint || hintMouse.containsMouse)
            onDismissed: root.hintDismissed()
        }
    }
}

import QtQuick 2.15
import QtQuick.Window 2.15
import com.talvex 1.0

// A wrapped text with a hint icon after its last word, on its last line; the hint shows in a
// tooltip under the mouse, while the control it belongs to has the keyboard (hintByKeyboard:
// reached with Tab, so it is told to the keyboard as to the mouse) or while showHint is set,
// made the first time it shows. Without a hint text there is no icon and no tooltip. The user
// of the item leaves room for the icon at the text's right.
// The hint opens under the text while the window has room for it there, else over it where that
// has room: pushed back into the window it would lie over the text, its control and the
// control's focus mark. It looks again whenever the view it scrolls in moves.
Item {
    id: root

    property string hintText
    property alias text: label.text
    property alias color: label.color
    property alias font: label.font
    property alias elide: label.elide
    property int textSize: 15
    property bool showHint: false
    property bool hintByKeyboard: false
    property real toolTipImgWidth: 12
    property real toolTipImgHeight: 12
    property bool hintTopRightMode: false
    property real hintFirstLineRightOffset: 3

    // The open hint's height in the window's pixels (its own sizes are scaled, as a popup's),
    // known before it is first made: a page can keep room for it. 0 without a hint text.
    readonly property real hintHeight: hintText !== "" ? hintMeasure.contentHeight + 2 * hintPadding : 0
    // The hint's text as its tooltip sets it: 14 px at every scale (never smaller than the
    // smallest text), as wide as the window allows, within the tooltip's paddings.
    readonly property real hintScale: TkxApp.guiScaleFactor
    readonly property real hintPadding: 8 * hintScale
    readonly property real hintWidthLimit: Math.max(0, Window.width - 24)
    // The gap between the text and its open hint, in page units: never under what the hint's
    // shadow reaches past its plate (9 pixels of the window), so that the shadow stays off the
    // text and off the focus mark of its control.
    readonly property real hintGap: Math.max(6, 10 / hintScale)
    // How far under the text its open hint reaches, its shadow included, in page units (0 without
    // a hint): the room a page keeps, or brings into view, for the hint opened under the text.
    readonly property real hintReach: hintText !== ""
                                      ? Math.max(0, hintIcon.y + hintIcon.height - height) + hintGap
                                        + (hintHeight + 9) / hintScale
                                      : 0
    // The open hint lies over the text, for want of room under it.
    property bool hintAbove: false
    // The view the text scrolls in (found when the hint first shows; null: none).
    property Item scroller: null
    // The icon as drawn: its size, never under the smallest text's (at a small scale a smaller
    // mark loses its strokes).
    readonly property real hintIconWidth: Math.max(toolTipImgWidth, tkxStyle.textSize(0, hintScale))
    readonly property real hintIconHeight: Math.max(toolTipImgHeight, tkxStyle.textSize(0, hintScale))

    signal hintDismissed()

    // Puts the open hint under the text when the window has room for it there (as the tooltip's
    // own margins count it), else over the text when that side has room.
    function placeHint() {
        var window = root.Window.window
        if (!window || !tip.item)
            return
        if (!root.scroller) {
            for (var up = root.parent; up; up = up.parent) {
                if (up.contentY !== undefined && up.contentItem !== undefined) {
                    root.scroller = up
                    break
                }
            }
        }
        var textBottom = Math.max(root.height, hintIcon.y + hintIcon.height)
        var below = root.mapToItem(null, 0, textBottom + root.hintGap).y
        var above = root.mapToItem(null, 0, -root.hintGap).y
        var height = tip.item.implicitHeight
        var fitsBelow = below + height <= window.height - Math.max(0, tip.item.bottomMargin)
        var fitsAbove = above - height >= Math.max(0, tip.item.topMargin)
        root.hintAbove = !fitsBelow && fitsAbove
    }

    Connections {
        target: root.scroller
        enabled: tip.shown
        function onContentYChanged() { root.placeHint() }
    }

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Text {
        id: label
        objectName: "hintCaption"
        anchors.fill: parent
        font.pixelSize: tkxStyle.textSize(root.textSize, TkxApp.guiScaleFactor)
        font.family: "Roboto"
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        color: "#4E4D47"

        // Where the last line is, as the text was laid out: the icon follows its last word.
        property real lastLineEnd: 0
        property real lastLineY: 0
        property real lastLineHeight: 0
        // The top of the lines within the text's box, which centres them.
        readonly property real linesTop: Math.max(0, (height - contentHeight) / 2)

        onLineLaidOut: {
            if (!line.isLast)
                return
            lastLineEnd = line.x + line.implicitWidth
            lastLineY = line.y
            lastLineHeight = line.height
        }
    }

    Text {
        id: hintMeasure
        visible: false
        text: root.hintText
        font.family: "Roboto"
        font.pixelSize: tkxStyle.textSize(14 * root.hintScale, 1)
        wrapMode: Text.Wrap
        width: Math.max(1, root.hintWidthLimit - 24 * root.hintScale)
    }

    Image {
        id: hintIcon
        objectName: "hintIcon"
        visible: root.hintText !== ""
        source: tkxStyle.tooltipImage
        width: root.hintIconWidth
        height: root.hintIconHeight
        // Drawn at the size the window shows it: a drawing scaled down from a larger one loses
        // its thin strokes.
        sourceSize: Qt.size(Math.ceil(width * TkxApp.guiScaleFactor), Math.ceil(height * TkxApp.guiScaleFactor))
        fillMode: Image.PreserveAspectFit
        x: label.x + label.lastLineEnd + root.hintFirstLineRightOffset
        y: label.y + label.linesTop + label.lastLineY
           + (root.hintTopRightMode ? 0 : (label.lastLineHeight - height) / 2)

        MouseArea {
            id: hintMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onPressed: mouse.accepted = false
        }

        // Made the first time it shows, then kept: most hints are never asked for.
        Loader {
            id: tip
            anchors.fill: parent
            // Only while its page is the one shown: a popup would stay over the next page.
            readonly property bool shown: root.hintText !== "" && root.visible
                                          && (root.showHint || root.hintByKeyboard || hintMouse.containsMouse)
            active: false
            onShownChanged: {
                if (!shown)
                    return
                active = true
                root.placeHint()
            }
            Component.onCompleted: {
                if (!shown)
                    return
                active = true
                // Once the page is laid out.
                Qt.callLater(root.placeHint)
            }
            sourceComponent: CustomToolTip {
                objectName: "hintToolTip"
                parent: hintIcon
                // Under the whole text, or over it: it leaves what it explains in view. (Its place
                // is in page units, its size already scaled.)
                y: root.hintAbove ? -hintIcon.y - root.hintGap - implicitHeight / root.hintScale
                                  : Math.max(hintIcon.height, root.height - hintIcon.y) + root.hintGap
                // As hintHeight measures it: within the window's margins (12 on each side).
                font.pixelSize: 14
                width: Math.min(implicitWidth, root.hintWidthLimit)
                text: root.hintText
                visible: tip.shown
                onDismissed: root.hintDismissed()
            }
        }
    }
}

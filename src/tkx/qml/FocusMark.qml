import QtQuick 2.15

// The mark of the control the keyboard is on: an outline `gap` outside its parent (inside, when
// negative), shown while `shown` (a control's visualFocus: reached with the keyboard, not with
// the mouse). With `aroundLines` it goes round a Text parent's laid-out lines rather than its
// whole box: a wrapped text's mark then runs through none of its letters and keeps to them.
Rectangle {
    id: mark
    objectName: "focusMark"
    property bool shown: false
    property real gap: 2
    property bool aroundLines: false

    // What the outline goes round, in the parent's coordinates (a sibling's box, say).
    property rect area: {
        var p = parent
        if (!p)
            return Qt.rect(0, 0, 0, 0)
        if (!aroundLines)
            return Qt.rect(0, 0, p.width, p.height)
        var w = Math.min(p.contentWidth, p.width)
        var h = Math.min(p.contentHeight, p.height)
        var x = p.horizontalAlignment === Text.AlignRight ? p.width - w
              : p.horizontalAlignment === Text.AlignHCenter ? (p.width - w) / 2 : 0
        var y = p.verticalAlignment === Text.AlignBottom ? p.height - h
              : p.verticalAlignment === Text.AlignVCenter ? (p.height - h) / 2 : 0
        return Qt.rect(x, y, w, h)
    }

    x: area.x - gap - border.width
    y: area.y - gap - border.width
    width: area.width + 2 * (gap + border.width)
    height: area.height + 2 * (gap + border.width)
    color: "transparent"
    border.width: 2
    border.color: tkxStyle.primaryTextColor
    visible: shown
}

import QtQuick 2.15
import QtQuick.Window 2.15

// Scrolls `flickable` so that the control with the keyboard, when it lies in the flickable's
// content, shows whole with its mark: Tab never stops off-screen. A control reached with Tab
// whose holder has a hint (a holder with a `hintReach`: how far under it the hint reaches) shows
// with the room of that hint under it too, as far as the content goes: the hint that opens for
// the keyboard then has its room under the control, not over it. `margin` is the room kept
// between the control and the flickable's edge.
Item {
    id: keeper

    property Flickable flickable
    property real margin: 8

    // Brings the span from `top` to `bottom` of the flickable's content into view.
    function showSpan(top, bottom) {
        if (!flickable)
            return
        var y = flickable.contentY
        if (bottom + margin > y + flickable.height)
            y = bottom + margin - flickable.height
        if (top - margin < y)
            y = top - margin
        var last = Math.max(0, flickable.contentHeight - flickable.height)
        flickable.contentY = Math.max(0, Math.min(y, last))
    }

    function show(item) {
        if (!flickable || !item)
            return
        for (var up = item.parent; up !== flickable.contentItem; up = up.parent) {
            if (!up)
                return
        }
        var top = item.mapToItem(flickable.contentItem, 0, 0).y
        var bottom = top + item.height
        // Only for the keyboard: a click does not move the page under the pointer.
        if (item.visualFocus === true) {
            for (var holder = item.parent; holder !== flickable.contentItem; holder = holder.parent) {
                if (holder.hintReach === undefined)
                    continue
                bottom = Math.max(bottom, holder.mapToItem(flickable.contentItem, 0, holder.height).y
                                          + holder.hintReach)
                break
            }
        }
        showSpan(top, bottom)
    }

    Connections {
        target: keeper.Window.window
        function onActiveFocusItemChanged() { keeper.show(keeper.Window.window.activeFocusItem) }
    }
}

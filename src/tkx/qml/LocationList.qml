import QtQuick 2.15
import QtQuick.Controls 2.15

// One list of the locations page: as high as its rows, scrolled with the page, its rows
// choosing a location when checked.
// Only the rows inside the page's visible area are made: the list view covers just the part of
// the list that shows in `viewport` and scrolls its own content to match, so a list of
// hundreds of locations opens and filters at the cost of one screen of rows. The keyboard goes
// from row to row with the arrows and Tab (see focusRow), and leaves at either end.
Item {
    id: list

    // The page's scrolling area (a Flickable); without one every row is made.
    property Item viewport: null
    property alias model: view.model
    readonly property alias count: view.count

    // Where the list begins in the viewport's content. Every y on the way is read, so the
    // binding follows the lists and headings above as they grow or hide.
    readonly property real startInViewport: {
        if (!viewport) return 0
        var y = 0
        for (var item = list; item && item !== viewport.contentItem; item = item.parent) y += item.y
        return y
    }
    readonly property real shownFrom: viewport ? Math.max(0, Math.min(height, viewport.contentY - startInViewport)) : 0
    readonly property real shownTo: viewport
        ? Math.max(shownFrom, Math.min(height, viewport.contentY + viewport.height - startInViewport)) : height

    width: parent ? parent.width : 0
    height: count * 48

    // The keyboard leaves the list from its first row upwards (-1) or its last row down (1),
    // by Tab (`byTab`) or an arrow.
    signal leave(int direction, bool byTab)

    // Gives row `index` the keyboard, marked, the page scrolled to it first: only a row in view
    // is made.
    function focusRow(index) {
        if (index < 0 || index >= count)
            return false
        if (viewport) {
            var top = startInViewport + index * 48
            var y = viewport.contentY
            if (top + 48 > y + viewport.height)
                y = top + 48 - viewport.height
            if (top < y)
                y = top
            viewport.contentY = Math.max(0, Math.min(y, viewport.contentHeight - viewport.height))
        }
        view.forceLayout()
        var row = view.itemAtIndex(index)
        if (!row)
            return false
        row.forceActiveFocus(Qt.TabFocusReason)
        return true
    }
    // From row `index` one row on in `direction`, or out of the list.
    function step(index, direction, byTab) {
        if (!focusRow(index + direction))
            list.leave(direction, byTab)
    }

    ListView {
        id: view

        // The view's content follows its place in the list: row i stays at i * 48 in the list.
        function follow() {
            if (contentY !== originY + y) contentY = originY + y
        }

        width: parent.width
        y: list.shownFrom
        height: list.shownTo - list.shownFrom
        interactive: false
        // The window already covers what shows; rows beyond it are made as the page scrolls.
        cacheBuffer: 0
        currentIndex: -1
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOff }
        onYChanged: follow()
        onHeightChanged: follow()
        onOriginYChanged: follow()
        onContentYChanged: follow()
        onCountChanged: follow()

        delegate: LocationDelegate {
            objectName: "location_" + model.code
            width: ListView.view.width
            height: 48
            delegateText: model.name
            delegateImage: flagsProvider.image(model.code).url
            // Highlighted only while the pointer is over the row: a hover handler follows the
            // pointer as the window reports it, also when the page moved in under a still pointer.
            bgColor: hover.hovered ? tkxStyle.locationBgHoverColor : "transparent"
            textColor: tkxStyle.descriptionTextColor
            checked: model.checkState
            onCheckedChanged: model.checkState = checked
            onStepped: list.step(index, direction, byTab)
            HoverHandler {
                id: hover
                objectName: "locationHover"
            }
        }
    }
}

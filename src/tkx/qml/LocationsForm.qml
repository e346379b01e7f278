import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import com.talvex 1.0

// The locations page: the groups of locations, or the locations whose name starts with the
// search text; checking a row chooses that location and goes back. The search has the keyboard
// at first; Tab or Down take it to the first row, the arrows and Tab from row to row through
// the lists, Enter chooses; up from the first row is the search again, Tab from the last the
// back arrow (Down stays there).
// objectNames: locationsView, locationsBackButton, locationSearchField, firstRecommendedList,
// wlCircList, mainList, nonRecommendedList, filteredList, and each row "location_<code>"
Page {
    id: page
    objectName: "LocationsForm"

    background: Rectangle { color: tkxStyle.locationsBgColor }

    LocationsView {
        id: locationsView
        objectName: "locationsView"
        onLocationSelected: TkxApp.goBack()
    }

    header: Rectangle {
        height: 50
        color: tkxStyle.toolBarColor
        BackButton {
            id: back
            objectName: "locationsBackButton"
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            onClicked: TkxApp.goBack()
        }
        Text {
            anchors.left: back.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: 2
            text: qsTr("Location")
            font.pixelSize: 17
            font.weight: Font.DemiBold
            font.family: "Roboto"
            color: tkxStyle.primaryTextColor
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
        }
    }

    // The lists the keyboard goes through, in their order on the page.
    readonly property var lists: search.text === ""
        ? [firstList, wlList, mainList, otherList] : [filtered]

    // The first (direction 1) or last (-1) row of the shown lists after `from` (null: from the
    // top or the bottom) in `direction`; false when there is none.
    function focusNextList(from, direction) {
        var order = direction > 0 ? lists : lists.slice().reverse()
        var i = from ? order.indexOf(from) + 1 : 0
        for (; i < order.length; ++i) {
            var l = order[i]
            if (l.count > 0 && l.focusRow(direction > 0 ? 0 : l.count - 1))
                return true
        }
        return false
    }
    function leaveList(from, direction, byTab) {
        if (focusNextList(from, direction))
            return
        if (direction < 0)
            search.forceActiveFocus(Qt.TabFocusReason)
        else if (byTab)
            back.forceActiveFocus(Qt.TabFocusReason)
    }

    KeepInView { flickable: scroll.contentItem }

    ScrollView {
        id: scroll
        anchors.fill: parent
        focus: true
        anchors.topMargin: 10
        clip: true
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        ScrollBar.vertical.width: 10

        Column {
            width: scroll.availableWidth
            spacing: 12

            Text {
                x: 16
                width: parent.width - 32
                text: qsTr("Select the location through which your device will go online after connecting.")
                font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
                font.family: "Roboto"
                wrapMode: Text.WordWrap
                color: tkxStyle.descriptionTextColor
            }

            Item {
                width: parent.width
                height: search.height
                CustomTextField {
                    id: search
                    objectName: "locationSearchField"
                    focus: true
                    Keys.onDownPressed: page.focusNextList(null, 1)
                    Keys.onTabPressed: if (!page.focusNextList(null, 1)) event.accepted = false
                    x: 16
                    width: parent.width - 16 - 20
                    bottomBorderHeight: 1
                    bottomLineBottomMargin: 6
                    rightPadding: 28
                    placeholderText: qsTr("Search for location...")
                    onTextChanged: if (typeof locationFilterModel !== "undefined" && locationFilterModel) locationFilterModel.setFilterString(text)
                }
                Image {
                    x: search.x + search.width - width
                    y: 7
                    width: 20
                    height: 20
                    sourceSize: Qt.size(40, 40)
                    source: tkxStyle.searchImage
                }
            }

            StackLayout {
                width: parent.width
                currentIndex: search.text === "" ? 0 : 1
                height: children[currentIndex] ? children[currentIndex].implicitHeight : 0

                Column {
                    spacing: 19

                    LocationList {
                        id: firstList
                        viewport: scroll.contentItem
                        objectName: "firstRecommendedList"
                        onLeave: page.leaveList(firstList, direction, byTab)
                        model: typeof firstRecommLocationModel === "undefined" ? null : firstRecommLocationModel
                        visible: count > 0
                    }
                    Column {
                        width: parent.width
                        spacing: 0
                        visible: wlList.count > 0
                        SectionHeading { text: qsTr("Whitelists Circumvention") }
                        Item { width: 1; height: 4 }
                        SectionNote { text: qsTr("Please use these locations only if you’re having difficulties with the usual ones.") }
                        Item { width: 1; height: 8 }
                        LocationList {
                            viewport: scroll.contentItem
                            id: wlList
                            objectName: "wlCircList"
                            onLeave: page.leaveList(wlList, direction, byTab)
                            model: typeof wlCircLocationModel === "undefined" ? null : wlCircLocationModel
                        }
                    }
                    Column {
                        width: parent.width
                        visible: mainList.count > 0
                        SectionHeading { text: qsTr("Main Locations") }
                        Item { width: 1; height: 8 }
                        LocationList {
                            viewport: scroll.contentItem
                            id: mainList
                            objectName: "mainList"
                            onLeave: page.leaveList(mainList, direction, byTab)
                            model: typeof secondRecommLocationModel === "undefined" ? null : secondRecommLocationModel
                        }
                    }
                    Column {
                        width: parent.width
                        SectionHeading { text: qsTr("Other locations") }
                        Item { width: 1; height: 4 }
                        SectionNote { text: qsTr("We recommend using these locations only when you need to connect to them.") }
                        Item { width: 1; height: 8 }
                        LocationList {
                            id: otherList
                            viewport: scroll.contentItem
                            objectName: "nonRecommendedList"
                            onLeave: page.leaveList(otherList, direction, byTab)
                            model: typeof nonRecommLocationModel === "undefined" ? null : nonRecommLocationModel
                        }
                        Item { width: 1; height: 15 }
                    }
                }

                Item {
                    implicitHeight: filtered.count > 0 ? filtered.height + 10 : noMatch.height + 20
                    LocationList {
                        viewport: scroll.contentItem
                        id: filtered
                        objectName: "filteredList"
                        onLeave: page.leaveList(filtered, direction, byTab)
                        y: 10
                        model: typeof locationFilterModel === "undefined" ? null : locationFilterModel
                    }
                    // A search that finds nothing says so.
                    SectionNote {
                        id: noMatch
                        objectName: "locationsNoMatch"
                        y: 10
                        visible: filtered.count === 0
                        text: qsTr("No location matches your search.")
                    }
                }
            }
        }
    }

    // The scroll bar shows at first, then only when needed.
    Timer {
        interval: 500
        running: true
        onTriggered: scroll.ScrollBar.vertical.policy = ScrollBar.AsNeeded
    }

    Component.onCompleted: locationsView.initialize()
}

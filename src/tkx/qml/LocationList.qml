import QtQuick 2.15
import QtQuick.Controls 2.15

// One list of the locations page: as high as its rows, scrolled with the page, its rows
// choosing a location when checked.
ListView {
    width: parent ? parent.width : 0
    height: Math.max(contentHeight, count * 48)
    interactive: false
    currentIndex: -1
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOff }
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
        HoverHandler {
            id: hover
            objectName: "locationHover"
        }
    }
}

import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0
import "PreferencesItems"

// One application list of the split-tunnel page: its header, the search, the link that adds an
// executable, and the rows (the sorted list, or the rows whose name holds the search text).
// objectNames (with the page's prefix): <prefix>Search, <prefix>AddApp, <prefix>Apps,
// <prefix>AppsEmpty, and each row "<prefix>App_<row>"
Rectangle {
    id: list
    property string headerText
    property var appsModel
    property var appsFilterModel
    property string namePrefix
    signal addCustomAppClicked()
    color: tkxStyle.preferencesBlockBgColor

    Text {
        id: header
        x: 16
        y: 10
        width: parent.width - 32
        text: list.headerText
        font.pixelSize: 16
        font.family: "Roboto"
        font.weight: Font.Medium
        color: tkxStyle.importantTextColor
        elide: Text.ElideRight
    }

    CustomTextField {
        id: search
        objectName: list.namePrefix + "Search"
        anchors.top: header.bottom
        anchors.topMargin: 6
        x: 16
        width: parent.width - 32
        rightPadding: 26
        placeholderText: qsTr("Find an app...")
        bottomBorderHeight: 1
        bottomBorderColor: tkxStyle.delimiterLineColor
        onTextChanged: {
            if (text === "") {
                rows.model = list.appsModel
            } else {
                list.appsFilterModel.setFilterString(text)
                rows.model = list.appsFilterModel
            }
        }
        Image {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -3
            width: 20
            height: 20
            source: tkxStyle.searchImage
            sourceSize: Qt.size(40, 40)
        }
    }

    // A link: underlined under the pointer, marked when reached with Tab, Enter or Space follow it.
    Text {
        id: addLink
        objectName: list.namePrefix + "AddApp"
        anchors.top: search.bottom
        anchors.topMargin: 8
        x: 16
        text: qsTr("Select another app...")
        font.pixelSize: 16
        font.family: "Roboto"
        color: tkxStyle.textEditTextColor
        activeFocusOnTab: true
        Keys.onReturnPressed: list.addApp(true)
        Keys.onEnterPressed: list.addApp(true)
        Keys.onSpacePressed: list.addApp(true)
        Rectangle {
            objectName: "addAppUnderline"
            anchors.top: parent.bottom
            width: parent.width
            height: 2
            // The pointer as the window reports it: a popup that closed over the link (the
            // mode's) leaves no underline behind.
            visible: addHover.hovered
            color: tkxStyle.textEditTextColor
        }
        FocusMark {
            shown: addLink.activeFocus
            radius: 2
        }
        HoverHandler {
            id: addHover
            cursorShape: Qt.PointingHandCursor
        }
        MouseArea {
            anchors.fill: parent
            onClicked: list.addApp(false)
        }
    }

    // The file dialog opens once this handler has returned and takes the keyboard while it
    // shows; once it is closed, the page's window takes it back, on the link when the keyboard
    // chose the link.
    function addApp(byKeys) {
        if (byKeys)
            addLink.forceActiveFocus(Qt.TabFocusReason)
        list.addCustomAppClicked()
    }

    Rectangle {
        id: line
        anchors.top: addLink.bottom
        anchors.topMargin: 10
        x: 16
        width: parent.width - 32
        height: Math.max(1, 1 / TkxApp.guiScaleFactor)
        color: tkxStyle.delimiterLineColor
    }

    ListView {
        id: rows
        objectName: list.namePrefix + "Apps"
        anchors.top: line.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        currentIndex: -1
        model: list.appsModel
        footer: Item { height: 14 }
        delegate: ApplicationDelegate {
            objectName: list.namePrefix + "App_" + index
            width: rows.width
            height: 42
        }
        ScrollBar.vertical: ScrollBar {
            id: bar
            width: 10
            // Not over the note of an empty list.
            visible: rows.count > 0
            policy: ScrollBar.AlwaysOn
            Timer {
                interval: 500
                running: true
                onTriggered: bar.policy = ScrollBar.AsNeeded
            }
        }
    }

    // An empty list says why: nothing found on the computer, or nothing matches the search.
    Text {
        objectName: list.namePrefix + "AppsEmpty"
        anchors.top: line.bottom
        anchors.topMargin: 12
        x: 16
        width: parent.width - 32
        visible: rows.count === 0
        text: search.text === "" ? qsTr("No applications found. Choose one with the link above.")
                                 : qsTr("No application matches your search.")
        font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
        font.family: "Roboto"
        wrapMode: Text.WordWrap
        color: tkxStyle.descriptionTextColor
    }
}

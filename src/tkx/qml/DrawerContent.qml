import QtQuick 2.15
import QtQuick.Controls 2.15

// What the drawer shows: the account's e-mail and ID, its rows and the "Dev mode" mark, laid out
// at the drawer's scale `s`. The drawer holds one; the window's warm-up draws another once, out of
// sight, so that the drawer's first opening finds its pictures, letters and drawing programs made.
// The texts come translated from the drawer.
Item {
    id: content

    property real s: 1
    // [{ name, title, icon }]: a row's objectName, its text and its picture.
    property var rows: []
    property string email
    property string idText
    property string devModeText
    property bool devModeShown: false

    // A row was chosen, by its name.
    signal activated(string name)

    // The first row, once made (the keyboard starts there).
    function firstRow() {
        return rowList.itemAtIndex(0)
    }

    Item {
        id: header
        width: parent.width
        height: 89 * content.s

        Column {
            x: 16 * content.s
            width: parent.width - x
            anchors.verticalCenter: parent.verticalCenter
            Text {
                width: parent.width
                rightPadding: 5
                text: content.email
                font.pixelSize: 16 * content.s
                font.family: "Roboto"
                font.weight: Font.DemiBold
                elide: Text.ElideMiddle
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                color: tkxStyle.primaryTextColor
            }
            Text {
                width: parent.width
                text: content.idText
                font.pixelSize: tkxStyle.textSize(12 * content.s, 1)
                font.family: "Roboto"
                elide: Text.ElideMiddle
                color: tkxStyle.primaryTextColor
            }
        }
    }

    ListView {
        id: rowList
        anchors.top: header.bottom
        anchors.bottom: footer.top
        width: parent.width
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOff }
        model: content.rows
        delegate: DrawerDelegate {
            objectName: modelData.name
            width: ListView.view.width
            text: modelData.title
            iconSource: modelData.icon
            onClicked: content.activated(modelData.name)
        }
    }

    Item {
        id: footer
        objectName: "drawerDevMode"
        anchors.bottom: parent.bottom
        width: parent.width
        visible: content.devModeShown
        height: content.devModeShown ? 40 * content.s : 0
        Text {
            x: 20 * content.s
            anchors.verticalCenter: parent.verticalCenter
            text: content.devModeText
            font.pixelSize: tkxStyle.textSize(15 * content.s, 1)
            font.family: "Roboto"
            color: tkxStyle.primaryTextColor
        }
    }
}

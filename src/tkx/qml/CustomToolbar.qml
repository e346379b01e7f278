import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The header of the pages reached from the drawer: the menu button (the drawer opens from it
// by click, Enter or Space) and the page's title.
// objectNames: menuBurger
ToolBar {
    id: toolbar

    property string toolBarText
    property color bcolor: tkxStyle.toolBarTextColor

    width: parent ? parent.width : 360
    height: 48
    padding: 0
    background: Rectangle { color: tkxStyle.toolBarColor }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 15
        anchors.rightMargin: 15
        spacing: 12

        MenuBurger {
            objectName: "menuBurger"
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            bcolor: toolbar.bcolor
            onClicked: drawer.open()
        }
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 2
            text: toolbar.toolBarText
            color: tkxStyle.toolBarTextColor
            font.pixelSize: 18
            font.family: "Roboto"
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
        }
    }
}

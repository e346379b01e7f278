import QtQuick 2.15

// Three bars that open the drawer.
Item {
    id: burger

    property color bcolor: "black"
    property alias barsColor: burger.bcolor

    Repeater {
        model: 3
        Rectangle {
            width: 20
            height: 2
            color: burger.bcolor
            x: (burger.width - width) / 2
            y: (burger.height - 10) / 2 + index * 5
        }
    }
}

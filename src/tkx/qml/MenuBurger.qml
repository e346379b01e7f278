import QtQuick 2.15
import com.talvex 1.0

// Three bars that open the drawer.
Item {
    id: burger

    property color bcolor: "black"
    property alias barsColor: burger.bcolor

    Repeater {
        model: 3
        Rectangle {
            width: 20
            // At least a pixel at every scale, so that the three bars never blur into one.
            height: Math.max(2, 1 / TkxApp.guiScaleFactor)
            color: burger.bcolor
            x: (burger.width - width) / 2
            y: (burger.height - 10) / 2 + index * 5
        }
    }
}

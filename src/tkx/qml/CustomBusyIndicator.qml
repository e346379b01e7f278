import QtQuick 2.15

// The spinner: turns once every 1200 ms while shown; shown again, it starts a new turn at 0.
Item {
    id: indicator

    width: 100
    height: 100

    Image {
        id: spinner
        objectName: "spinner"
        anchors.centerIn: parent
        width: 80
        height: 80
        sourceSize: Qt.size(160, 160)
        source: tkxStyle.busyIndicatorImage

        NumberAnimation on rotation {
            from: 0
            to: 360
            duration: 1200
            loops: Animation.Infinite
            running: indicator.visible
            onRunningChanged: if (!running) spinner.rotation = 0
        }
    }
}

import QtQuick 2.15
import com.talvex 1.0

// The hidden gesture that opens the log folder: four clicks within 600 ms of the first one.
// The window is not stretched by later clicks.
MouseArea {
    id: handler

    property int clickCount: 0
    // The 600 ms window, open to tests that play its clock.
    property alias clickWindow: clickWindow

    Timer {
        id: clickWindow
        interval: 600
        onTriggered: handler.clickCount = 0
    }

    onClicked: {
        if (!clickWindow.running) {
            clickCount = 1
            clickWindow.start()
        } else {
            clickCount += 1
        }
        if (clickCount === 4)
            TkxApp.displayLogsFolder()
    }
}

import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// The main window until the pages join it: the palette object "tkxStyle" that the application
// object themes, and the window's answers to the application's requests. The application object
// sizes and shows it.
ApplicationWindow {
    id: window
    objectName: "window"
    visible: false
    title: Qt.application.displayName
    color: tkxStyle.bgColor

    Style {
        id: tkxStyle
        objectName: "tkxStyle"
    }

    Text {
        objectName: "versionText"
        anchors.centerIn: parent
        color: tkxStyle.primaryTextColor
        text: Qt.application.displayName + " " + TkxApp.version
    }

    // Closing hides the window; the program stays in the tray.
    onClosing: {
        close.accepted = false
        window.hide()
        TkxApp.closeRequested()
    }

    Connections {
        target: TkxApp
        function onActivateWindowRequested() {
            window.show()
            window.raise()
            window.requestActivate()
        }
    }
}

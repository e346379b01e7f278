import QtQuick 2.15
import QtQuick.Controls 2.15

// The page shown until the application object has decided between sign-in and home.
// objectNames: initialLogoClicks (the four-click gesture on the logo)
Page {
    background: Item {}

    Image {
        source: "qrc:/Resources/logo.svg"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 170
        width: 156
        height: 130
        sourceSize: Qt.size(312, 260)
        fillMode: Image.PreserveAspectFit
        antialiasing: true

        FourClickHandler {
            objectName: "initialLogoClicks"
            anchors.fill: parent
        }
    }
}

import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0
import "Navigation.js" as Navigation

// The root window's page stack: follows the navigation signals of TkxApp by the rules of
// Navigation.js and tells TkxApp whether the support chat is the page shown.
StackView {
    id: stack

    // Where the page files are; tests point it at stand-in pages.
    property string pageBase: "qrc:/"

    function navigate(signalName) {
        Navigation.apply(stack, signalName, pageBase)
    }

    onCurrentItemChanged: TkxApp.isChatActive = currentItem !== null && currentItem.objectName === "ChatPage"
}

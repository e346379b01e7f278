import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import com.talvex 1.0
import "Navigation.js" as Navigation
import "KeyFocus.js" as KeyFocus

// The root window's page stack: follows the navigation signals of TkxApp by the rules of
// Navigation.js and tells TkxApp whether the support chat is the page shown. The page shown
// takes the keyboard: a page shown again on the control that last had it there, a new one on
// its own first control (its `focus: true` one, else the first Tab stop), marked when the
// keyboard was marked where the navigation started.
StackView {
    id: stack

    // Where the page files are; tests point it at stand-in pages.
    property string pageBase: "qrc:/"

    // `keys`: whether the keyboard was marked where the navigation started (by default, where
    // the keyboard is now).
    function navigate(signalName, keys) {
        if (keys === undefined)
            keys = KeyFocus.byKeys(stack.Window.window ? stack.Window.window.activeFocusItem : null)
        Navigation.apply(stack, signalName, pageBase)
        focusCurrent(keys)
    }

    // Gives the page shown the keyboard, marked when `keys`.
    function focusCurrent(keys) {
        var page = currentItem
        var window = stack.Window.window
        if (!page || !window)
            return
        KeyFocus.give(page, keys, window)
        if (window.activeFocusItem === page)
            KeyFocus.giveFirst(page, keys)
    }

    onCurrentItemChanged: TkxApp.isChatActive = currentItem !== null && currentItem.objectName === "ChatPage"
}

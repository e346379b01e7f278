import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import com.talvex 1.0
import "qrc:/"
import "qrc:/CustomDialog"

// A popup made on its first open: nothing exists before, calls that need no popup do nothing,
// the first open makes it with the properties given and hands it the keyboard as a popup made
// with its page would take it, and later opens find the same one. A prepared popup is made in
// the background, and an open before that is done finishes it at once.
TestCase {
    id: testCase
    name: "LazyPopup"
    when: windowShown
    width: 360
    height: 592
    readonly property Item stage: parent

    Style { id: tkxStyle }

    Component {
        id: lazyQuestion
        LazyPopup {
            sourceComponent: CustomDialog {
                objectName: "question"
                text: "Leave?"
                footer: CustomDialogButtonBox {
                    CustomDialogButton {
                        objectName: "yes"
                        text: "Yes"
                        DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                    }
                    CustomDialogButton {
                        text: "No"
                        DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                    }
                }
            }
        }
    }
    // What had the keyboard before the question: a control reached with Tab.
    Component {
        id: opener
        Button {
            text: "Ask"
            focusPolicy: Qt.StrongFocus
        }
    }

    function activeWindow() {
        var window = testCase.Window.window
        window.requestActivate()
        tryCompare(window, "active", true)
        return window
    }
    function marked(item) {
        var mark = findChild(item, "focusMark")
        return mark !== null && mark.visible
    }

    function test_nothingIsMadeBeforeTheFirstOpen() {
        var lazy = createTemporaryObject(lazyQuestion, stage)
        compare(lazy.popup, null)
        lazy.close()
        lazy.dismiss()
        compare(lazy.popup, null)
        compare(findChild(stage, "question"), null)
    }

    function test_theFirstOpenMakesItAndLaterOpensFindIt() {
        var lazy = createTemporaryObject(lazyQuestion, stage)
        lazy.open({ text: "Disconnect now?" })
        verify(lazy.popup !== null, "made at once")
        compare(lazy.popup.objectName, "question")
        compare(lazy.popup.text, "Disconnect now?")
        tryCompare(lazy.popup, "opened", true)
        var made = lazy.popup
        lazy.close()
        tryCompare(made, "visible", false)
        lazy.open()
        verify(lazy.popup === made, "kept")
        tryCompare(made, "opened", true)
        lazy.dismiss()
        compare(made.visible, false)
    }

    // As a dialog made with its page: the default button takes the keyboard, marked when the
    // keyboard had it before; closed, the keyboard goes back where it was, marked again.
    function test_theKeyboardGoesToItAndBack_data() {
        return [
            { tag: "reached by Tab", reason: Qt.TabFocusReason, keys: true },
            { tag: "clicked", reason: Qt.MouseFocusReason, keys: false },
        ]
    }
    function test_theKeyboardGoesToItAndBack(data) {
        var window = activeWindow()
        var button = createTemporaryObject(opener, stage)
        button.forceActiveFocus(data.reason)
        var lazy = createTemporaryObject(lazyQuestion, stage)
        lazy.open()
        tryCompare(lazy.popup, "opened", true)
        var yes = findChild(lazy.popup.footer, "yes")
        verify(window.activeFocusItem === yes, "the default button has the keyboard")
        compare(marked(yes), data.keys)
        keyClick(Qt.Key_Escape)
        tryCompare(lazy.popup, "visible", false)
        verify(window.activeFocusItem === button, "the keyboard is back on the opener")
        compare(button.visualFocus, data.keys)
    }

    function test_aPreparedPopupIsMadeInTheBackground() {
        var lazy = createTemporaryObject(lazyQuestion, stage)
        lazy.prepare()
        tryVerify(function() { return lazy.popup !== null }, 5000, "made in the frames' spare time")
        compare(lazy.popup.opened, false)
        compare(lazy.popup.visible, false)
    }

    function test_anOpenFinishesAPreparationAtOnce() {
        activeWindow()
        var lazy = createTemporaryObject(lazyQuestion, stage)
        lazy.prepare()
        compare(lazy.status, Loader.Loading, "still being made")
        lazy.open()
        verify(lazy.popup !== null, "finished by the open")
        tryCompare(lazy.popup, "opened", true)
        var yes = findChild(lazy.popup.footer, "yes")
        verify(testCase.Window.window.activeFocusItem === yes)
    }
}

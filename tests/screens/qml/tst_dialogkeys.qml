import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import com.talvex 1.0
import "qrc:/"
import "qrc:/CustomDialog"

// The dialogs answered from the keyboard: Enter and Space press the default button (the one the
// dialog names, else the accept role's, or the only one), Esc cancels, Tab goes to the next button
// and marks it.
TestCase {
    id: testCase
    name: "DialogKeys"
    when: windowShown
    width: 360
    height: 592
    readonly property Item stage: parent

    Style { id: tkxStyle }

    // As the device page's and the log-out question: OK and Cancel.
    Component {
        id: okCancel
        CustomDialog {
            text: "Disconnect this device?"
            footer: CustomDialogButtonBox {
                CustomDialogButton {
                    objectName: "okButton"
                    text: "OK"
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
                CustomDialogButton {
                    objectName: "cancelButton"
                    text: "Cancel"
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
            }
        }
    }
    // As the promo and referral answers: the one standard button.
    Component {
        id: answer
        CustomDialog {
            text: "This promo code has already been used"
            standardButtons: Dialog.Ok
        }
    }
    // As the log upload's question: the cancel is Esc alone.
    Component {
        id: yesView
        CustomDialog {
            text: "Send the log?"
            footer: CustomDialogButtonBox {
                CustomDialogButton {
                    objectName: "viewButton"
                    text: "View"
                    DialogButtonBox.buttonRole: DialogButtonBox.HelpRole
                }
                CustomDialogButton {
                    objectName: "yesButton"
                    text: "Yes"
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
            }
        }
    }
    // As the log upload's question now: a yes that cannot be taken back, so the dialog names the
    // safe choice its default.
    Component {
        id: safeDefault
        CustomDialog {
            text: "Send the logs?"
            defaultChoice: cancelButton
            footer: CustomDialogButtonBox {
                CustomDialogButton {
                    objectName: "sendButton"
                    text: "Send"
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
                CustomDialogButton {
                    id: cancelButton
                    objectName: "cancelButton"
                    text: "Cancel"
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
            }
        }
    }
    Component {
        id: signalSpy
        SignalSpy {}
    }

    property var dialog
    property var accepted
    property var rejected

    function openDialog(component) {
        // Keys reach the active window only (Esc above all).
        var window = testCase.Window.window
        window.requestActivate()
        tryCompare(window, "active", true)
        dialog = createTemporaryObject(component, stage)
        accepted = createTemporaryObject(signalSpy, stage, { target: dialog, signalName: "accepted" })
        rejected = createTemporaryObject(signalSpy, stage, { target: dialog, signalName: "rejected" })
        dialog.open()
        tryCompare(dialog, "opened", true)
    }
    function marked() {
        var shown = []
        for (var i = 0; i < dialog.footer.count; ++i) {
            var button = dialog.footer.itemAt(i)
            var mark = findChild(button, "focusMark")
            if (mark && mark.visible)
                shown.push(button.text)
        }
        return shown
    }

    function test_enterAndSpacePressTheDefaultButton_data() {
        return [
            { tag: "OK/Cancel, Return", component: okCancel, key: Qt.Key_Return },
            { tag: "OK/Cancel, Enter", component: okCancel, key: Qt.Key_Enter },
            { tag: "OK/Cancel, Space", component: okCancel, key: Qt.Key_Space },
            { tag: "answer, Return", component: answer, key: Qt.Key_Return },
            { tag: "answer, Space", component: answer, key: Qt.Key_Space },
            { tag: "View/Yes, Return", component: yesView, key: Qt.Key_Return },
        ]
    }
    function test_enterAndSpacePressTheDefaultButton(data) {
        openDialog(data.component)
        compare(marked(), [], "no button is marked before Tab")
        keyClick(data.key)
        tryCompare(dialog, "visible", false)
        compare(accepted.count, 1)
        compare(rejected.count, 0)
    }

    function test_aNamedDefaultIsTheOnePressed_data() {
        return [
            { tag: "Return", key: Qt.Key_Return },
            { tag: "Enter", key: Qt.Key_Enter },
            { tag: "Space", key: Qt.Key_Space },
        ]
    }
    function test_aNamedDefaultIsTheOnePressed(data) {
        openDialog(safeDefault)
        compare(dialog.defaultButton().objectName, "cancelButton")
        compare(dialog.defaultButton().activeFocus, true, "the named default has the keyboard")
        keyClick(data.key)
        tryCompare(dialog, "visible", false)
        compare(accepted.count, 0)
        compare(rejected.count, 1)
    }

    function test_escapeCancels_data() {
        return [
            { tag: "OK/Cancel", component: okCancel },
            { tag: "answer", component: answer },
            { tag: "View/Yes", component: yesView },
        ]
    }
    function test_escapeCancels(data) {
        openDialog(data.component)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(accepted.count, 0)
        compare(rejected.count, 1)
    }

    function test_tabMarksTheNextButtonAndEnterPressesIt() {
        openDialog(okCancel)
        keyClick(Qt.Key_Tab)
        compare(marked(), ["Cancel"])
        keyClick(Qt.Key_Tab)
        compare(marked(), ["OK"], "round to the first again")
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Return)
        tryCompare(dialog, "visible", false)
        compare(accepted.count, 0)
        compare(rejected.count, 1)
    }
}

import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import com.talvex 1.0
import "../KeyFocus.js" as KeyFocus

// A modal dialog in the window's overlay, centred: an optional title, a text and the buttons.
// It scales its own sizes. Without a title the text starts lower. The keyboard answers it too:
// Enter and Space press the default button (the one the dialog names, else the first of the
// accept role, else the first), which has the focus when the dialog opens (marked when the keyboard opened the dialog); Esc
// cancels (closes with rejected); Tab moves between the buttons, the one reached marked, and
// Enter presses that one. Closed, it gives the keyboard back to the control that had it.
Dialog {
    id: dialog

    property string text
    property real contentItemLineHeight: 1.05
    readonly property real s: TkxApp.guiScaleFactor

    modal: true
    spacing: 0
    padding: 0
    topPadding: 0
    bottomPadding: 0
    leftPadding: 0
    rightPadding: 0
    // Centred by the overlay, which places the centre on a whole pixel: even sizes keep the
    // edges, and so the text, on whole pixels too.
    width: 2 * Math.round(140 * s)
    height: 2 * Math.ceil(implicitHeight / 2)
    parent: Overlay.overlay
    anchors.centerIn: Overlay.overlay
    focus: true

    // The button Enter and Space press when no other has been chosen, where the accept role's is
    // not the safe one (a question whose yes cannot be taken back); none: as below.
    property Item defaultChoice: null
    // The button Enter presses when no other has been chosen: defaultChoice, else the footer's
    // first of the accept (or yes) role, else its first.
    function defaultButton() {
        if (dialog.defaultChoice)
            return dialog.defaultChoice
        var box = dialog.footer
        if (!box || box.count === undefined)
            return null
        var first = null
        for (var i = 0; i < box.count; ++i) {
            var button = box.itemAt(i)
            var role = button.DialogButtonBox.buttonRole
            if (role === DialogButtonBox.AcceptRole || role === DialogButtonBox.YesRole)
                return button
            if (!first)
                first = button
        }
        return first
    }
    // Who had the keyboard when the dialog opened.
    property var keyboardBefore: null
    onAboutToShow: keyboardBefore = KeyFocus.remember(parent ? parent.Window.window : null)
    onOpened: {
        var button = defaultButton()
        if (button)
            KeyFocus.give(button, keyboardBefore !== null && keyboardBefore.keys)
    }
    onAboutToHide: {
        KeyFocus.giveBack(keyboardBefore)
        keyboardBefore = null
    }

    // Closes without the closing animation, for a dialog whose page has gone: while it fades
    // out, a modal dialog still takes every click on the window.
    function dismiss() {
        var fade = exit
        exit = null
        close()
        exit = fade
    }

    // The title wraps at the dialog's own width (set from the scale), not at the width the
    // dialog's layout hands its header: its height read back through that layout went round in
    // a binding loop when the scale changed.
    header: Item {
        visible: dialog.title !== ""
        implicitHeight: titleLabel.height

        Label {
            id: titleLabel
            objectName: "dialogTitle"
            width: dialog.width
            text: dialog.title
            font.pixelSize: 17 * dialog.s
            font.weight: Font.Medium
            font.letterSpacing: 0.5
            wrapMode: Text.Wrap
            leftPadding: 24 * dialog.s
            topPadding: 24 * dialog.s
            rightPadding: 24 * dialog.s
            color: tkxStyle.dialogTextColor
            background: Item {}
        }
    }

    contentItem: Label {
        objectName: "dialogText"
        text: dialog.text
        font.pixelSize: tkxStyle.textSize(14 * dialog.s, 1)
        lineHeight: dialog.contentItemLineHeight
        wrapMode: Text.Wrap
        topPadding: dialog.title !== "" ? 12 * dialog.s : 35 * dialog.s
        leftPadding: 24 * dialog.s
        rightPadding: 24 * dialog.s
        color: tkxStyle.dialogTextColor
    }

    // An edge and a dim of the palette's: the dialog stands out from the page under it.
    background: Rectangle {
        color: tkxStyle.dialogBgColor
        radius: 4
        border.color: tkxStyle.dialogBorderColor
        border.width: Math.max(1, Math.round(dialog.s))
    }
    Overlay.modal: Rectangle {
        color: tkxStyle.dialogDimColor
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    footer: CustomDialogButtonBox {
        rightPadding: 20 * dialog.s
    }
}

import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import com.talvex 1.0
import "CustomDialog"

// The support page: the conversation with the support team, newest message at the bottom, an
// editor to write to it, the log upload behind the header's icon, and the greeting with the
// support dialog over an empty conversation. Return sends; Shift+Return breaks the line; Tab
// leaves the editor for the next control and comes back to it round the page. After a send the
// editor has the keyboard again, marked, for the next message.
// A message on its way shows at the end of the conversation as being sent, until its answer; the
// busy dim leaves its row out, so that what is being sent stays readable.
// A message that could not be sent comes back to the editor, with a note over it that says so and
// why; logs that could not be sent are told in that note too; a conversation that cannot be
// loaded is told in a note there as well (the greeting shows over an empty page).
// objectNames: chatView, chatBusyOverlay (its dims: busyDim), greetingLabel, sendLogsButton,
// sendLogsDialog, sendLogsYes, sendLogsView, sendLogsCancel, supportDialog, supportFaqButton,
// supportStayButton, chatList, chatUnreachableNote, chatNotSentNote, chatEditor, chatPlaceholder,
// sendButton; rows: chatRow_<index> (ChatDelegate)
Page {
    id: page
    objectName: "ChatPage"

    background: Item {}

    ChatView {
        id: chatView
        objectName: "chatView"
        onShowBusyIndicator: busyOverlay.visible = true
        onHideBusyIndicator: busyOverlay.visible = false
        onShowSupportFaqDialog: supportDialog.open()
        draft: editor.text
        // The editor was emptied when the message went out: the view gives back its new text.
        onUnsentMessageRestored: editor.text = text
    }

    // Made by the window's warm-up only to be drawn once: it loads no conversation (and so never
    // opens its question); the question's look is drawn by the warm-up's own step.
    property bool preview: false
    Component.onCompleted: {
        if (preview)
            return
        chatView.initialize()
        // Shown over an empty conversation once it has loaded: made meanwhile.
        supportDialog.prepare()
    }
    Component.onDestruction: chatView.deinitialize()
    // A page taken off the stack is destroyed only later. Its requests end now, and its dialogs,
    // which live in the window's overlay, close now: none may stay, or open late, over the next
    // page and take its clicks.
    StackView.onRemoved: {
        chatView.deinitialize()
        supportDialog.dismiss()
        sendLogsDialog.dismiss()
    }

    header: CustomToolbar {
        height: 50
        toolBarText: qsTr("Support")
        background: Rectangle { color: tkxStyle.toolBarColor }

        IconButton {
            id: sendLogsButton
            objectName: "sendLogsButton"
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 10
            width: 24
            height: 29
            sourceSize: Qt.size(48, 48)
            source: "qrc:/Resources/sendLogFile.png"
            onClicked: sendLogsDialog.open()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ListView {
            id: chatList
            objectName: "chatList"

            // The row whose text holds a selection (-1: none); one row at a time.
            property int activeIndex: -1
            // The row of the message on its way, while it shows (set by the row itself).
            property Item pendingRow: null

            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.bottomMargin: -5
            model: typeof chatModel === "undefined" ? null : chatModel
            verticalLayoutDirection: ListView.BottomToTop
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            spacing: 4
            onCountChanged: positionViewAtBeginning()
            delegate: ChatDelegate {
                width: chatList.width
                list: chatList
            }
            ScrollBar.vertical: ScrollBar {}

            // A press anywhere clears the selection's row, and goes on to what is under it.
            MouseArea {
                anchors.fill: parent
                z: -1
                propagateComposedEvents: true
                onPressed: {
                    chatList.activeIndex = -1
                    mouse.accepted = false
                }
            }
        }

        Label {
            objectName: "chatUnreachableNote"
            Layout.fillWidth: true
            visible: chatView.unreachableText !== ""
            topPadding: 8
            bottomPadding: 8
            leftPadding: 10
            rightPadding: 10
            text: chatView.unreachableText
            wrapMode: Text.WordWrap
            font.family: "Roboto"
            font.pixelSize: tkxStyle.textSize(13, TkxApp.guiScaleFactor)
            color: tkxStyle.importantTextColor
            background: Rectangle { color: tkxStyle.chatTextEditBgColor }
        }

        Label {
            objectName: "chatNotSentNote"
            Layout.fillWidth: true
            visible: chatView.notSentText !== ""
            topPadding: 8
            bottomPadding: 8
            leftPadding: 10
            rightPadding: 10
            text: chatView.notSentText
            wrapMode: Text.WordWrap
            font.family: "Roboto"
            font.pixelSize: tkxStyle.textSize(13, TkxApp.guiScaleFactor)
            color: tkxStyle.importantTextColor
            background: Rectangle { color: tkxStyle.chatTextEditBgColor }
        }

        Rectangle {
            id: inputPane
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            color: tkxStyle.chatTextEditBgColor

            // Round the editor while it takes the typing (its own flickable clips).
            FocusMark {
                area: Qt.rect(editorFlick.x, editorFlick.y, editorFlick.width, editorFlick.height)
                shown: editor.activeFocus
                radius: 4
            }

            Flickable {
                id: editorFlick
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.right: sendButton.left
                anchors.rightMargin: 8
                anchors.top: parent.top
                anchors.topMargin: 8
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 8
                clip: true
                interactive: false
                contentWidth: editor.paintedWidth
                contentHeight: editor.paintedHeight

                // Moves the content just enough to show the cursor.
                function ensureVisible(r) {
                    if (contentX >= r.x)
                        contentX = r.x
                    else if (contentX + width <= r.x + r.width)
                        contentX = r.x + r.width - width
                    if (contentY >= r.y)
                        contentY = r.y
                    else if (contentY + height <= r.y + r.height)
                        contentY = r.y + r.height - height
                }

                TextEdit {
                    id: editor
                    objectName: "chatEditor"
                    width: editorFlick.width
                    focus: true
                    // A stop of the page's Tab round: the way back to write a second message.
                    activeFocusOnTab: true
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    selectByKeyboard: true
                    font.family: "Roboto"
                    font.pixelSize: 16
                    color: tkxStyle.chatTextEditTextColor
                    selectionColor: tkxStyle.textEditSelectionColor
                    cursorDelegate: TextEditDelegate { cursorVisible: editor.cursorVisible }
                    onCursorRectangleChanged: editorFlick.ensureVisible(cursorRectangle)

                    Keys.onReturnPressed: {
                        if (event.modifiers & Qt.ShiftModifier)
                            editor.insert(editor.cursorPosition, "\n")
                        else
                            page.send()
                    }
                    // Tab goes on to the next control: a message has no tab characters.
                    Keys.onTabPressed: editor.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    Keys.onBacktabPressed: editor.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)

                    Text {
                        objectName: "chatPlaceholder"
                        x: 10
                        visible: editor.text === "" && !editor.activeFocus
                        text: qsTr("Message...")
                        font: editor.font
                        color: tkxStyle.chatTextEditPlaceholderColor
                    }
                }
            }

            IconButton {
                id: sendButton
                objectName: "sendButton"
                anchors.right: parent.right
                anchors.rightMargin: 5
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                fillMode: Image.Pad
                sourceSize: Qt.size(21, 18)
                source: tkxStyle.sendButtonImage
                enabled: editor.length > 0
                onClicked: page.send()
            }
        }
    }

    // The greeting over an empty conversation. Its shadow is the blur of the home page's connect
    // switch (a radius of 8 takes 17 samples; more add nothing to the picture), whose drawing
    // programs the window has made by then: a blur of its own had them made as the page first
    // showed it, which held the picture still for a quarter of a second on its way in. The
    // warm-up's preview shows the greeting too, so that its first drawing is not the user's.
    DrawnShadow {
        anchors.fill: greeting
        source: greeting
        visible: greeting.visible
        horizontalOffset: 0
        verticalOffset: 0
        radius: 8
        samples: 17
        color: "#dedcdc"
    }
    Label {
        id: greeting
        objectName: "greetingLabel"
        visible: chatView.showGreetingMessage || page.preview
        anchors.horizontalCenter: parent.horizontalCenter
        y: 151
        width: 277
        padding: 24
        text: chatView.backgroundText
        textFormat: Text.RichText
        wrapMode: Text.WordWrap
        font.family: "Roboto"
        font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
        font.weight: Font.Normal
        font.letterSpacing: 0.25
        lineHeight: 1.25
        color: tkxStyle.primaryTextColor
        background: Rectangle {
            color: tkxStyle.greetingMessageBgColor
            radius: 4
        }
    }

    // Over the content while a request runs; the header stays free. Its dim leaves out the band of
    // the message on its way (the overlay still takes every click there): dimmed, the text being
    // sent could not be read for as long as the service takes to answer. The indicator turns in
    // the middle of what is dimmed over that band.
    Rectangle {
        id: busyOverlay
        objectName: "chatBusyOverlay"
        anchors.fill: parent
        z: 100
        visible: false
        color: "transparent"

        // The band of the message on its way, as far as the list shows it; empty: none.
        readonly property rect clear: {
            var row = visible ? chatList.pendingRow : null
            if (!row)
                return Qt.rect(0, 0, 0, 0)
            // Looked at again whenever the list lays out or moves.
            var moved = chatList.contentY + chatList.originY + chatList.height + row.y + row.height
            var listTop = chatList.mapToItem(busyOverlay, 0, 0).y
            var top = Math.max(listTop, row.mapToItem(busyOverlay, 0, 0).y)
            var bottom = Math.min(listTop + chatList.height, row.mapToItem(busyOverlay, 0, row.height).y)
            return bottom > top ? Qt.rect(0, top, width, bottom - top) : Qt.rect(0, 0, 0, 0)
        }
        readonly property bool hasClear: clear.height > 0

        Rectangle {
            objectName: "busyDim"
            width: parent.width
            height: busyOverlay.hasClear ? busyOverlay.clear.y : parent.height
            color: tkxStyle.bgColor
            opacity: 0.5
        }
        Rectangle {
            objectName: "busyDim"
            visible: busyOverlay.hasClear
            y: busyOverlay.clear.y + busyOverlay.clear.height
            width: parent.width
            height: Math.max(0, parent.height - y)
            color: tkxStyle.bgColor
            opacity: 0.5
        }
        CustomBusyIndicator {
            x: (parent.width - width) / 2
            y: busyOverlay.hasClear ? Math.max(0, (busyOverlay.clear.y - height) / 2) : (parent.height - height) / 2
            width: 80
            height: 80
            visible: busyOverlay.visible
        }
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: wheel.accepted = true
        }
    }

    LazyPopup {
        id: sendLogsDialog
        sourceComponent: CustomDialog {
            objectName: "sendLogsDialog"
            text: qsTr("The logs do not contain any personal data, only information about how the application works. Send them to support?")
            // Three buttons, each as wide as its word (equal widths would run past the window),
            // and the dialog as wide as they ask, at least the usual width.
            readonly property real buttonsWidth: sendLogsYes.implicitWidth + sendLogsView.implicitWidth
                                                 + sendLogsCancel.implicitWidth + 2 * sendLogsBox.spacing
                                                 + sendLogsBox.leftPadding + sendLogsBox.rightPadding
            width: 2 * Math.ceil(Math.max(140 * TkxApp.guiScaleFactor, buttonsWidth / 2))
            // An upload cannot be taken back: a key pressed by mistake (Space while typing) cancels.
            defaultChoice: sendLogsCancel
            footer: CustomDialogButtonBox {
                id: sendLogsBox
                alignment: Qt.AlignRight
                rightPadding: 20 * TkxApp.guiScaleFactor
                CustomDialogButton {
                    id: sendLogsYes
                    objectName: "sendLogsYes"
                    text: qsTr("Send")
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
                CustomDialogButton {
                    id: sendLogsView
                    objectName: "sendLogsView"
                    text: qsTr("View")
                    DialogButtonBox.buttonRole: DialogButtonBox.HelpRole
                }
                CustomDialogButton {
                    id: sendLogsCancel
                    objectName: "sendLogsCancel"
                    text: qsTr("Cancel")
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
            }
            onAccepted: chatView.sendLogsRequested()
            onHelpRequested: {
                chatView.showLogsFolder()
                close()
            }
        }
    }

    LazyPopup {
        id: supportDialog
        sourceComponent: CustomDialog {
            objectName: "supportDialog"
            title: qsTr("Support")
            text: chatView.popupText
            // 310 wide, or as wide as its buttons ask, each as wide as its word: a longer
            // translation widens the dialog instead of running past its edge.
            readonly property real buttonsWidth: supportFaqButton.implicitWidth + supportStayButton.implicitWidth
                                                 + supportButtons.spacing + supportButtons.leftPadding
                                                 + supportButtons.rightPadding
            width: 2 * Math.ceil(Math.max(155 * TkxApp.guiScaleFactor, buttonsWidth / 2))
            contentItemLineHeight: 1.20
            footer: CustomDialogButtonBox {
                id: supportButtons
                alignment: Qt.AlignRight
                rightPadding: 20 * TkxApp.guiScaleFactor
                CustomDialogButton {
                    id: supportFaqButton
                    objectName: "supportFaqButton"
                    text: qsTr("FAQ")
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
                CustomDialogButton {
                    id: supportStayButton
                    objectName: "supportStayButton"
                    //: The support dialog's button that stays on the page to write to the support team.
                    text: qsTr("Support", "support dialog button")
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
            }
            onAccepted: {
                TkxApp.openLink(TkxApp.faqUrl)
                TkxApp.goBack()
            }
        }
    }

    // Sends what the editor holds and empties it; a blank text is not sent. While the page cannot
    // send (a request runs: a message on its way shows in the conversation meanwhile), nothing is
    // sent and the text stays. The send button is disabled by the empty editor: the keyboard goes
    // on to the editor, which takes the next message (its mark shows whenever it has the keyboard).
    function send() {
        if (chatView.sendMessageRequested(editor.text))
            editor.text = ""
        editor.forceActiveFocus(Qt.TabFocusReason)
    }
}

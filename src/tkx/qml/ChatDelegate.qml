import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQml 2.15
import com.talvex 1.0

// One message of the support conversation: the date label over the first message of a day,
// the bubble (the user's at the right, the support team's at the left, a clip on log uploads)
// and the time. The text is selectable; only one row of the list holds a selection.
// objectNames: chatRow_<index>, and inside it dateLabel, bubble, logClip, messageText, timeLabel
Column {
    id: row
    objectName: "chatRow_" + index

    // The list that holds the row; its activeIndex is the row with a selection.
    property ListView list
    readonly property bool sentByMe: model.author === "user"
    readonly property real maxTextWidth: (list ? list.width : 360) - 60
    // The message as the bubble shows it: its lines as breaks of rich text.
    readonly property string html: String(model.message).replace(/\n/g, "<br>")

    spacing: 6

    Label {
        objectName: "dateLabel"
        width: row.width
        visible: model.dateHolder
        topPadding: 4
        horizontalAlignment: Text.AlignHCenter
        text: model.datetime
        font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
        color: tkxStyle.primaryTextColor
    }

    Item {
        width: row.width
        height: bubble.height

        Rectangle {
            id: bubble
            objectName: "bubble"
            anchors.right: row.sentByMe ? parent.right : undefined
            anchors.rightMargin: row.sentByMe ? 16 : 0
            anchors.left: row.sentByMe ? undefined : parent.left
            anchors.leftMargin: row.sentByMe ? 0 : 10
            radius: 10
            color: row.sentByMe ? tkxStyle.myMessageBgColor : tkxStyle.companionMessageBgColor
            height: messageText.height + 24
            width: messageText.width + 2 * 12 + (clip.visible ? 5 + 24 : 0)

            Image {
                id: clip
                objectName: "logClip"
                visible: model.logs
                x: 5
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                sourceSize: Qt.size(48, 48)
                source: "qrc:/Resources/logClip.png"
            }

            // The text's natural width, to size the bubble up to the list's limit. Given the
            // message itself: a rich TextEdit's text reads back as a document with the font size
            // of its first layout written in, which a change of scale would not follow.
            Text {
                id: measure
                visible: false
                text: row.html
                textFormat: Text.RichText
                font: messageText.font
            }

            TextEdit {
                id: messageText
                objectName: "messageText"
                x: 12 + (clip.visible ? 5 + 24 : 0)
                y: 12
                width: Math.min(Math.ceil(measure.implicitWidth) + 1, row.maxTextWidth)
                text: row.html
                textFormat: TextEdit.RichText
                readOnly: true
                selectByMouse: true
                persistentSelection: true
                wrapMode: TextEdit.Wrap
                font.family: "Roboto"
                font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
                color: row.sentByMe ? tkxStyle.myMessageTextColor : tkxStyle.companionMessageTextColor
                selectionColor: tkxStyle.textEditSelectionColor
                onLinkActivated: TkxApp.openLink(link)
                onSelectedTextChanged: if (selectedText !== "" && row.list) row.list.activeIndex = index

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: messageText.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
                }
            }
        }
    }

    Label {
        objectName: "timeLabel"
        anchors.right: row.sentByMe ? parent.right : undefined
        anchors.rightMargin: row.sentByMe ? 16 : 0
        anchors.left: row.sentByMe ? undefined : parent.left
        anchors.leftMargin: row.sentByMe ? 0 : 10
        bottomPadding: 4
        text: model.messageTime
        font.pixelSize: tkxStyle.textSize(12, TkxApp.guiScaleFactor)
        color: tkxStyle.primaryTextColor
    }

    Connections {
        target: row.list
        function onActiveIndexChanged() {
            if (row.list.activeIndex !== index) messageText.deselect()
        }
    }

    // The message on its way tells the list where it is: the page keeps it clear of its busy dim.
    Binding {
        target: row.list
        property: "pendingRow"
        value: row
        when: model.pending === true && row.list !== null
        restoreMode: Binding.RestoreBindingOrValue
    }
}

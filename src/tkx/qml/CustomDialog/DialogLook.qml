import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// A dialog's look without a dialog: the dim, the framed card with its title, text and text
// buttons, as CustomDialog draws them. The window's warm-up draws it once out of sight, so that
// the first dialog a user meets (the support page's question, the sign-out question) finds its
// letters and drawing programs made; a real dialog would take the keyboard and show in the
// overlay over everything.
Item {
    id: look

    readonly property real s: TkxApp.guiScaleFactor

    Rectangle {
        anchors.fill: parent
        color: tkxStyle.dialogDimColor
    }

    Rectangle {
        anchors.centerIn: parent
        width: 2 * Math.round(155 * look.s)
        height: card.implicitHeight
        color: tkxStyle.dialogBgColor
        radius: 4
        border.color: tkxStyle.dialogBorderColor
        border.width: Math.max(1, Math.round(look.s))

        Column {
            id: card
            width: parent.width
            Label {
                width: parent.width
                text: qsTr("Support")
                font.pixelSize: 17 * look.s
                font.weight: Font.Medium
                font.letterSpacing: 0.5
                wrapMode: Text.Wrap
                leftPadding: 24 * look.s
                topPadding: 24 * look.s
                rightPadding: 24 * look.s
                color: tkxStyle.dialogTextColor
            }
            Label {
                width: parent.width
                text: qsTr("Are you sure?")
                font.pixelSize: tkxStyle.textSize(14 * look.s, 1)
                lineHeight: 1.2
                wrapMode: Text.Wrap
                topPadding: 12 * look.s
                leftPadding: 24 * look.s
                rightPadding: 24 * look.s
                color: tkxStyle.dialogTextColor
            }
            CustomDialogButtonBox {
                width: parent.width
                alignment: Qt.AlignRight
                rightPadding: 20 * look.s
                CustomDialogButton { text: qsTr("FAQ") }
                CustomDialogButton { text: qsTr("Cancel") }
            }
        }
    }
}

import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// The about page: the service's description, its links, the support address and the
// program's version. Links open in the system's browser or mail program.
// objectNames: AboutForm, aboutView, aboutText, aboutDetailedInfo, aboutMailTo, aboutTerms,
// aboutPrivacy, aboutRefund, aboutVersion
Page {
    id: page
    objectName: "AboutForm"
    leftPadding: 18
    rightPadding: 18
    topPadding: 24
    bottomPadding: 22
    background: Item {}

    header: CustomToolbar {
        height: 50
        toolBarText: qsTr("About")
    }

    AboutView {
        id: aboutView
        objectName: "aboutView"
    }

    // A line that is one link: reached with Tab it is marked, and Enter or Space open it.
    component LinkText: Text {
        id: linkText
        property string link
        readonly property string target: {
            var found = /href="([^"]*)"/.exec(link)
            return found ? found[1] : ""
        }
        activeFocusOnTab: target !== ""
        Keys.onReturnPressed: TkxApp.openLink(target)
        Keys.onEnterPressed: TkxApp.openLink(target)
        Keys.onSpacePressed: TkxApp.openLink(target)
        FocusMark {
            aroundLines: true
            shown: linkText.activeFocus
            radius: 2
        }
        width: parent.width - parent.leftPadding - parent.rightPadding
        text: link.replace("%3", tkxStyle.aboutLinkColor)
        textFormat: Text.RichText
        font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
        font.family: "Roboto"
        wrapMode: Text.WordWrap
        color: tkxStyle.descriptionTextColor
        onLinkActivated: TkxApp.openLink(link)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }

    Item {
        anchors.fill: parent

        // Clipped, so that a long description stays above the links: its padding leaves room
        // for a link's mark.
        Column {
            anchors.top: parent.top
            anchors.topMargin: -padding
            anchors.left: parent.left
            anchors.leftMargin: -padding
            anchors.right: parent.right
            anchors.rightMargin: -padding
            anchors.bottom: bottomLinks.top
            anchors.bottomMargin: 12 - padding
            padding: 4
            spacing: 24
            clip: true
            Text {
                objectName: "aboutText"
                width: parent.width - parent.leftPadding - parent.rightPadding
                text: aboutView.text
                textFormat: Text.AutoText
                font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
                font.family: "Roboto"
                wrapMode: Text.WordWrap
                color: tkxStyle.descriptionTextColor
                onLinkActivated: TkxApp.openLink(link)
            }
            LinkText {
                objectName: "aboutDetailedInfo"
                link: aboutView.detailedInfoText
            }
        }

        Column {
            id: bottomLinks
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            spacing: 8
            LinkText {
                objectName: "aboutMailTo"
                link: aboutView.mailToText
            }
            LinkText {
                objectName: "aboutTerms"
                link: aboutView.termsOfServiceText
            }
            LinkText {
                objectName: "aboutPrivacy"
                link: aboutView.privacyPolicyText
            }
            LinkText {
                objectName: "aboutRefund"
                link: aboutView.refundText
            }
            Item { width: 1; height: 16 }
            Text {
                objectName: "aboutVersion"
                width: parent.width
                text: qsTr("Version:") + " " + TkxApp.version + ", " + qsTr("build:") + " " + TkxApp.commitHash
                font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
                font.family: "Roboto"
                wrapMode: Text.WordWrap
                color: tkxStyle.descriptionTextColor
            }
        }
    }
}

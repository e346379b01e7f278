import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0
import "PreferencesItems"

// The content-restriction page: three switches that choose the tunnel's filtering DNS server
// for the next connection, and a hint to reconnect when a change is made while connected.
// objectNames: AdsTrackerMalvareSettings, adsTrackerMalvareView, contentBackButton,
// blockAdsSwitch, blockTrackersSwitch, blockMalwareSwitch, reconnectHint
Page {
    id: page
    objectName: "AdsTrackerMalvareSettings"
    background: Item {}

    AdsTrackerMalvareView {
        id: view
        objectName: "adsTrackerMalvareView"
        onShowHint: hint.show(qsTr("Reconnect the VPN to apply the changes."), 3000)
    }
    // Made by the window's warm-up only to be drawn once: it reads and stores nothing.
    property bool preview: false
    Component.onCompleted: if (!preview) view.initialize()
    // Destroyed only later: the hint in the window's overlay goes now.
    StackView.onRemoved: hint.close()

    CustomToolTip {
        id: hint
        objectName: "reconnectHint"
        // Centred under the page's texts, over none of them; its place is in page units, its
        // size already scaled.
        x: (page.width - width / TkxApp.guiScaleFactor) / 2
        y: note.y + note.height + 24
    }

    header: Rectangle {
        height: 50
        color: tkxStyle.toolBarColor
        BackButton {
            id: back
            objectName: "contentBackButton"
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            onClicked: TkxApp.goBack()
        }
        Text {
            anchors.left: back.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: 2
            text: qsTr("Content Restriction")
            font.pixelSize: 18
            font.family: "Roboto"
            font.weight: Font.DemiBold
            color: tkxStyle.toolBarTextColor
            elide: Text.ElideRight
        }
    }

    Rectangle {
        id: block
        anchors.top: parent.top
        anchors.topMargin: 16
        width: parent.width
        height: rows.height
        color: tkxStyle.preferencesBlockBgColor

        Column {
            id: rows
            x: 16
            width: parent.width - 32
            CustomSwitch {
                objectName: "blockAdsSwitch"
                width: parent.width
                height: 43
                switchTopMargin: 6
                text: qsTr("Block Ads")
                checked: view.blockAds
                onSwitchCheckedChanged: view.blockAds = checked
            }
            Rectangle { width: parent.width; height: 1; color: tkxStyle.delimiterLineColor }
            CustomSwitch {
                objectName: "blockTrackersSwitch"
                width: parent.width
                height: 43
                switchTopMargin: 6
                text: qsTr("Block Trackers")
                checked: view.blockTrackers
                onSwitchCheckedChanged: view.blockTrackers = checked
            }
            Rectangle { width: parent.width; height: 1; color: tkxStyle.delimiterLineColor }
            CustomSwitch {
                objectName: "blockMalwareSwitch"
                width: parent.width
                height: 43
                switchTopMargin: 6
                text: qsTr("Block Malware")
                checked: view.blockMalvare
                onSwitchCheckedChanged: view.blockMalvare = checked
            }
        }
    }

    Text {
        id: note
        anchors.top: block.bottom
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: parent.right
        anchors.rightMargin: 16
        text: qsTr("We create lists of addresses that serve ads, track your activities on the Internet and are owned by scammers so that you can block them with one tap and get to a better Internet.")
        font.pixelSize: tkxStyle.textSize(13, TkxApp.guiScaleFactor)
        font.family: "Roboto"
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignLeft
        color: tkxStyle.descriptionTextColor
    }
}

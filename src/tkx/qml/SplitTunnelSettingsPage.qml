import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import com.talvex 1.0
import "PreferencesItems"

// The split-tunnel page: the mode, and for the two modes that split, the list of applications
// that use the tunnel ("Custom Set") or bypass it ("Exclusion").
// objectNames: SplitTunnelSettingsPage, splitTunnelView, splitTunnelBackButton,
// splitTunnelDescription, splitTunnelModeCombo, splitTunnelLists, allowedAppsList,
// excludedAppsList (with the list's own names under each)
Page {
    id: page
    objectName: "SplitTunnelSettingsPage"
    background: Item {}

    SplitTunnelSettingsView {
        id: view
        objectName: "splitTunnelView"
    }
    // Made by the window's warm-up only to be drawn once: it looks for no applications.
    property bool preview: false
    Component.onCompleted: if (!preview) view.initialize()
    Component.onDestruction: view.deinitialize()

    header: Rectangle {
        height: 50
        color: tkxStyle.toolBarColor
        BackButton {
            id: back
            objectName: "splitTunnelBackButton"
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
            text: qsTr("Split Tunneling")
            font.pixelSize: 18
            font.family: "Roboto"
            font.weight: Font.DemiBold
            color: tkxStyle.toolBarTextColor
            elide: Text.ElideRight
        }
    }

    Text {
        id: description
        objectName: "splitTunnelDescription"
        x: 16
        width: parent.width - 32
        height: 101
        textFormat: Text.RichText
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
        font.family: "Roboto"
        color: tkxStyle.descriptionTextColor
        text: qsTr("You can choose which apps will or will not use the VPN.\n<br>If you are experiencing issues with the feature, please review its %1.")
              .arg("<a href=\"" + view.stUrl + "\" style=\"color: " + tkxStyle.devicesDescriptionTextColor
                   + "; text-decoration: underline\"><font color=\"" + tkxStyle.devicesDescriptionTextColor + "\">"
                   + qsTr("terms and limitations") + "</font></a>")
        onLinkActivated: TkxApp.openLink(link)
        // Its one link is reached with Tab too.
        activeFocusOnTab: true
        Keys.onReturnPressed: TkxApp.openLink(view.stUrl)
        Keys.onEnterPressed: TkxApp.openLink(view.stUrl)
        Keys.onSpacePressed: TkxApp.openLink(view.stUrl)
        FocusMark {
            shown: parent.activeFocus
            aroundLines: true
            radius: 2
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }

    Rectangle {
        id: modeRow
        anchors.top: description.bottom
        width: parent.width
        height: 45
        color: tkxStyle.preferencesBlockBgColor
        Text {
            id: modeCaption
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Mode")
            font.pixelSize: tkxStyle.textSize(15, TkxApp.guiScaleFactor)
            font.family: "Roboto"
            color: tkxStyle.primaryTextColor
        }
        CustomComboBox {
            id: modeBox
            objectName: "splitTunnelModeCombo"
            anchors.left: modeCaption.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            height: 30
            model: typeof splitTunnelModesModel !== "undefined" ? splitTunnelModesModel : null
            textRole: "display"
            // Taken again once the rows are there: an index chosen from an empty box shows nothing.
            currentIndex: count > 0 ? view.modeIndex : -1
            onActivated: view.modeIndex = index
        }
    }

    StackLayout {
        id: lists
        objectName: "splitTunnelLists"
        anchors.top: modeRow.bottom
        anchors.topMargin: 12
        anchors.bottom: parent.bottom
        width: parent.width
        visible: view.appsListVisible
        currentIndex: modeBox.currentIndex

        Item {}
        SplitTunnelSettingsPageList {
            objectName: "allowedAppsList"
            namePrefix: "allowed"
            headerText: qsTr("Select apps that use VPN")
            appsModel: typeof appsAllowedModel !== "undefined" ? appsAllowedModel : null
            appsFilterModel: typeof appsAllowedFilterModel !== "undefined" ? appsAllowedFilterModel : null
            onAddCustomAppClicked: view.addAllowedApplicationClicked()
        }
        SplitTunnelSettingsPageList {
            objectName: "excludedAppsList"
            namePrefix: "excluded"
            headerText: qsTr("Apps that do not use VPN")
            appsModel: typeof appsExcludedModel !== "undefined" ? appsExcludedModel : null
            appsFilterModel: typeof appsExcludedFilterModel !== "undefined" ? appsExcludedFilterModel : null
            onAddCustomAppClicked: view.addExcludedApplicationClicked()
        }
    }
}

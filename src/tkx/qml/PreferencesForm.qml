import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Window 2.15
import com.talvex 1.0
import "CustomDialog"
import "PreferencesItems"

// The preferences page: start-up, language, theme and interface scale; split tunnelling;
// protocol, port and protections; content restrictions; beta updates; the versions. Every
// change is stored at once by the view; the scale asks for a restart first (the view decides
// when, and what the slider and the kill switch show).
// objectNames: PreferencesForm, preferencesView, preferencesScroll, autoLaunchSwitch,
// autoConnectSwitch, silentLaunchSwitch, languageCombo, themeCombo, defaultScaleSwitch,
// scaleSlider, scaleLabel, splitTunnelBlock, splitTunnelRow, protocolCombo, portCombo,
// killSwitchSwitch, lockDownSwitch, localNetworksSwitch, contentRestrictionsRow, betaSwitch,
// currentVersion, latestVersion, checkForUpdates, devModeText, restartDialog,
// restartDialogRestart, restartDialogCancel
Page {
    id: page
    objectName: "PreferencesForm"
    background: Item {}

    header: CustomToolbar {
        height: 50
        toolBarText: qsTr("Preferences")
    }

    PreferencesView {
        id: view
        objectName: "preferencesView"
        onRestartConfirmationRequested: restartDialog.open()
        onRestartRequested: TkxApp.appQuitRequested(true)
    }
    Component.onCompleted: view.initialize()
    Component.onDestruction: view.deinitialize()
    // A page taken off the stack is destroyed only later; its dialog lives in the window's
    // overlay and would take the clicks of the next page meanwhile.
    StackView.onRemoved: restartDialog.dismiss()
    StackView.onActivated: {
        view.refreshContentRestrictionsText()
        scroll.contentItem.contentY = page.leftAtY
    }
    // Hidden under a sub-page, the page lays itself out again without its header and rows, and
    // its scrolled place moves back into the smaller bounds: it comes back where it was left.
    property real leftAtY: 0
    StackView.onDeactivating: page.leftAtY = scroll.contentItem.contentY
    StackView.onActivating: {
        scroll.contentItem.cancelFlick()
        scroll.contentItem.contentY = page.leftAtY
    }

    readonly property bool onWindows: view.platform === "windows"

    Shortcut {
        sequence: "K,Q,Z"
        onActivated: view.devMode = !view.devMode
    }

    LazyPopup {
        id: restartDialog
        sourceComponent: CustomDialog {
            objectName: "restartDialog"
            text: qsTr("You need to restart the application to apply the changes.\nIf the VPN is connected, it will be disconnect.\n\nRestart now?")
            footer: CustomDialogButtonBox {
                rightPadding: 20 * TkxApp.guiScaleFactor
                CustomDialogButton {
                    objectName: "restartDialogRestart"
                    text: qsTr("Restart")
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
                CustomDialogButton {
                    objectName: "restartDialogCancel"
                    text: qsTr("Cancel")
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
            }
            onAccepted: view.acceptRestart()
            onRejected: view.cancelRestart()
        }
    }

    KeepInView { flickable: scroll.contentItem }

    ScrollView {
        id: scroll
        objectName: "preferencesScroll"
        anchors.fill: parent
        clip: true
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        ScrollBar.vertical.width: 10

        Timer {
            interval: 500
            running: true
            onTriggered: scroll.ScrollBar.vertical.policy = ScrollBar.AsNeeded
        }

        Column {
            width: scroll.availableWidth
            spacing: 12

            Item { width: 1; height: 3 }

            PreferencesBlock {
                title: qsTr("General")
                CustomSwitch {
                    objectName: "autoLaunchSwitch"
                    width: parent.width
                    height: 39
                    switchTopMargin: 4
                    text: view.platform === "osx" ? qsTr("Run on macOS startup") : qsTr("Run on Windows startup")
                    checked: view.autoLaunch
                    onSwitchCheckedChanged: view.autoLaunch = checked
                }
                PreferencesDelimiter {}
                CustomSwitch {
                    objectName: "autoConnectSwitch"
                    width: parent.width
                    height: 39
                    switchTopMargin: 4
                    text: qsTr("Connect at app start")
                    checked: view.autoConnect
                    onSwitchCheckedChanged: view.autoConnect = checked
                }
                PreferencesDelimiter {}
                CustomSwitch {
                    objectName: "silentLaunchSwitch"
                    width: parent.width
                    height: 39
                    switchTopMargin: 4
                    text: qsTr("Minimized launch")
                    checked: view.silentLaunch
                    onSwitchCheckedChanged: view.silentLaunch = checked
                }
                PreferencesDelimiter {}
                PreferencesComboRow {
                    id: languageRow
                    text: qsTr("Language")
                    comboName: "languageCombo"
                    model: typeof localeModel !== "undefined" ? localeModel : null
                    currentIndex: view.localeIndex
                    onActivated: view.localeIndex = index
                }
                PreferencesDelimiter {}
                PreferencesComboRow {
                    id: themeRow
                    text: qsTr("Appearance")
                    comboName: "themeCombo"
                    model: typeof themeModel !== "undefined" ? themeModel : null
                    currentIndex: view.themeIndex
                    onActivated: {
                        themeRow.combo.repaint()
                        protocolRow.combo.repaint()
                        portRow.combo.repaint()
                        languageRow.combo.repaint()
                        view.themeIndex = index
                    }
                }
                PreferencesDelimiter {}
                CustomSwitch {
                    id: defaultScaleSwitch
                    objectName: "defaultScaleSwitch"
                    width: parent.width
                    // Taller where the caption takes two lines (Russian): it says what it does,
                    // the window takes the default scale.
                    height: Math.max(39, implicitHeight + 8)
                    switchTopMargin: 4
                    text: qsTr("Use the default scale (%1)").arg(qsTr("%1%").arg(view.defaultScaleValue()))
                    checked: view.isDefaultScale
                    onSwitchToogled: view.defaultScaleToggled(checked)
                }
                Item {
                    width: parent.width
                    height: 39
                    Slider {
                        id: scaleSlider
                        objectName: "scaleSlider"
                        anchors.left: parent.left
                        anchors.right: scaleLabel.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        leftPadding: 0
                        from: view.smallestScale
                        to: view.largestScale
                        stepSize: 10
                        snapMode: Slider.SnapAlways
                        Material.accent: tkxStyle.switchEnabledCheckedColor
                        // The track as the style draws it, but the part not filled in a colour
                        // of the palette that stands out from the block (the style's is the
                        // accent, faded).
                        background: Rectangle {
                            x: scaleSlider.leftPadding
                            y: scaleSlider.topPadding + (scaleSlider.availableHeight - height) / 2
                            implicitWidth: 200
                            implicitHeight: 48
                            width: scaleSlider.availableWidth
                            height: 4
                            color: tkxStyle.sliderBackgroundColor
                            Rectangle {
                                x: scaleSlider.mirrored ? parent.width - width : 0
                                width: scaleSlider.position * parent.width
                                height: parent.height
                                color: tkxStyle.switchEnabledCheckedColor
                            }
                        }
                        value: view.pendingScale
                        onMoved: view.scaleMoved(value)
                        // Applied on a deliberate act, the restart asked once: the mouse let go,
                        // Return or Enter, or the keyboard leaving the slider (not the page, nor
                        // the window). The arrow keys only move it, though Qt's slider counts
                        // each as a press too.
                        property bool pressedByKeys: false
                        Keys.onPressed: if (event.key === Qt.Key_Left || event.key === Qt.Key_Right) pressedByKeys = true
                        onPressedChanged: {
                            if (pressed)
                                return
                            if (pressedByKeys)
                                pressedByKeys = false
                            else
                                view.scaleReleased()
                        }
                        Keys.onReturnPressed: view.scaleReleased()
                        Keys.onEnterPressed: view.scaleReleased()
                        onActiveFocusChanged: {
                            if (!activeFocus && Window.active && page.StackView.status === StackView.Active)
                                view.scaleReleased()
                        }
                        FocusMark {
                            shown: scaleSlider.visualFocus
                            gap: 0
                            radius: 4
                        }
                    }
                    Text {
                        id: scaleLabel
                        objectName: "scaleLabel"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 44
                        horizontalAlignment: Text.AlignRight
                        //: The interface scale in percent.
                        text: qsTr("%1%").arg(view.pendingScale)
                        font.pixelSize: tkxStyle.textSize(15, TkxApp.guiScaleFactor)
                        font.family: "Roboto"
                        color: tkxStyle.primaryTextColor
                    }
                }
            }

            PreferencesBlock {
                objectName: "splitTunnelBlock"
                visible: view.splitTunnelAvailable
                title: qsTr("Split Tunneling")
                PreferencesLinkRow {
                    objectName: "splitTunnelRow"
                    text: qsTr("Mode")
                    value: view.splitTunnelText
                    onClicked: TkxApp.gotoSplitTunnelSettingsPage()
                }
            }

            PreferencesBlock {
                title: qsTr("Advanced")
                PreferencesComboRow {
                    id: protocolRow
                    text: qsTr("Protocol")
                    comboName: "protocolCombo"
                    model: typeof protocolModel !== "undefined" ? protocolModel : null
                    currentIndex: view.protoIndex
                    onActivated: view.selectProtoManually(index)
                }
                PreferencesDelimiter {}
                PreferencesComboRow {
                    id: portRow
                    text: qsTr("Port")
                    comboName: "portCombo"
                    model: typeof portModel !== "undefined" ? portModel : null
                    currentIndex: view.portIndex
                    comboEnabled: view.portsEnabled
                    arrowVisible: portRow.combo.count > 0
                    onActivated: view.selectPortManually(index)
                }
                PreferencesDelimiter {}
                CustomSwitch {
                    objectName: "killSwitchSwitch"
                    width: parent.width
                    height: 39
                    switchTopMargin: 4
                    text: qsTr("Kill Switch")
                    hintText: qsTr("Block direct access to the Internet if the VPN is interrupted but the application is running.\nIf the VPN was turned off by the user or the application was closed by the user or for any other reason, the Internet will work directly.")
                    checked: view.killSwitchShown
                    controlEnabled: view.killSwitchEditable
                    onSwitchToogled: view.toggleKillSwitch(checked)
                }
                PreferencesDelimiter { visible: !page.onWindows }
                CustomSwitch {
                    id: lockDownSwitch
                    objectName: "lockDownSwitch"
                    width: parent.width
                    // Kept (1 unit high) where the platform has no such protection: still bound.
                    height: page.onWindows ? 1 : 39
                    switchTopMargin: 4
                    visible: !page.onWindows
                    text: qsTr("VPN Only Access")
                    hintText: qsTr("Block direct access to the Internet at all times, even if the VPN has been turned off by the user or the application is closed for any reason.\n\nPlease note that during the Mac boot process, traffic will be blocked only after the application's background process has started.")
                    checked: view.lockDown
                    onSwitchToogled: view.lockDown = checked
                }
                PreferencesDelimiter {}
                CustomSwitch {
                    objectName: "localNetworksSwitch"
                    width: parent.width
                    height: 39
                    switchTopMargin: 4
                    text: qsTr("Local network access")
                    hintText: qsTr("Printers, network drives and other devices of your local network stay reachable while the VPN is on.")
                    checked: view.useLocalNetworks
                    onSwitchToogled: view.useLocalNetworks = checked
                }
            }

            PreferencesBlock {
                title: qsTr("Block Ads, Trackers and Malware")
                PreferencesLinkRow {
                    objectName: "contentRestrictionsRow"
                    text: ""
                    value: view.contentRestrinctionsText
                    onClicked: TkxApp.gotoAdsTrackersMalvaresPage()
                }
            }

            PreferencesBlock {
                title: ""
                CustomSwitch {
                    objectName: "betaSwitch"
                    width: parent.width
                    height: 41
                    switchTopMargin: 5
                    text: qsTr("Install beta versions")
                    hintText: qsTr("You can get updates before everyone else, helping us test new features and improvements.\nDo not enable it if application stability is more important.")
                    checked: view.betaTest
                    onSwitchCheckedChanged: view.betaTest = checked
                }
            }

            Item {
                width: parent.width
                height: versions.height + 20
                Column {
                    id: versions
                    x: 16
                    width: parent.width - 32
                    spacing: 6
                    Text {
                        objectName: "currentVersion"
                        width: parent.width
                        text: qsTr("Current version: ") + TkxApp.version
                        font.pixelSize: tkxStyle.textSize(13, TkxApp.guiScaleFactor)
                        font.family: "Roboto"
                        color: tkxStyle.primaryTextColor
                        elide: Text.ElideRight
                    }
                    Text {
                        id: latest
                        objectName: "latestVersion"
                        width: parent.width
                        text: qsTr("Latest version: ") + TkxApp.remoteVersion
                        font.pixelSize: tkxStyle.textSize(13, TkxApp.guiScaleFactor)
                        font.family: "Roboto"
                        color: tkxStyle.primaryTextColor
                        elide: Text.ElideRight
                    }
                    Item {
                        width: parent.width
                        height: updates.height
                        Text {
                            id: updates
                            objectName: "checkForUpdates"
                            text: qsTr("Check for updates")
                            font.pixelSize: tkxStyle.textSize(13, TkxApp.guiScaleFactor)
                            font.family: "Roboto"
                            font.underline: true
                            color: tkxStyle.primaryTextColor
                            activeFocusOnTab: true
                            Keys.onReturnPressed: view.requestCheckForUpdates()
                            Keys.onEnterPressed: view.requestCheckForUpdates()
                            Keys.onSpacePressed: view.requestCheckForUpdates()
                            FocusMark {
                                shown: updates.activeFocus
                                radius: 2
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: view.requestCheckForUpdates()
                            }
                        }
                        Text {
                            objectName: "devModeText"
                            anchors.right: parent.right
                            anchors.verticalCenter: updates.verticalCenter
                            visible: view.devMode
                            text: qsTr("Dev mode")
                            font.pixelSize: 16
                            font.family: "Roboto"
                            horizontalAlignment: Text.AlignRight
                            color: tkxStyle.primaryTextColor
                        }
                    }
                }
            }
        }
    }
}

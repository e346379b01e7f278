import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import com.talvex 1.0
import "Navigation.js" as Navigation
import "KeyFocus.js" as KeyFocus

// The root window: one page stack in a 360 by 592 area scaled by TkxApp.guiScaleFactor, the
// drawer and the dialogs in the window's overlay (they scale their own sizes), the busy overlay,
// and the navigation rules of Navigation.js. The application object sizes and shows the window.
// It makes what its first frame shows; the drawer and the sign-out question are made when first
// opened (LazyPopup), the pages when first shown.
// objectNames: window, tkxStyle, scaledRoot, stackView, busyFrame, busyIndicator, and those of
// LogoutQuestion and CustomDrawer
ApplicationWindow {
    id: window
    objectName: "window"
    visible: false
    color: tkxStyle.bgColor
    title: Qt.application.name
    // Every control and popup inherits the font of the resources, which the program adds to the
    // font database once before any page loads.
    font.family: "Roboto"

    Style {
        id: tkxStyle
        objectName: "tkxStyle"
    }

    // The question before a sign-out while a connection is under way, and the drawer: made when first opened,
    // and their files compiled only then.
    LazyPopup {
        id: logoutDialog
        source: "qrc:/LogoutQuestion.qml"
    }
    LazyPopup {
        id: drawer
        source: "qrc:/CustomDrawer.qml"
        function closeForNavigation() {
            if (popup)
                popup.closeForNavigation()
        }
    }

    Item {
        id: scaledRoot
        objectName: "scaledRoot"
        width: 360
        height: 592
        scale: TkxApp.guiScaleFactor
        transformOrigin: Item.TopLeft

        // Out of sight under the pages, in the window's idle moments from the home page's first
        // frame on: what the user may open from the home page is made once, so that its first
        // opening is as quick as the next.
        WarmUp {
            id: warmUp
            anchors.fill: parent
            stack: stackView
            pixelScale: scaledRoot.scale
            steps: [
                { source: "qrc:/LocationsForm.qml" },
                {
                    source: "qrc:/DrawerContent.qml",
                    ready: function() {
                        drawer.prepare()
                        return drawer.popup !== null
                    },
                    properties: function() {
                        var c = drawer.popup.content
                        return { width: 280, height: 592, rows: c.rows, email: c.email, idText: c.idText,
                                 devModeText: c.devModeText }
                    }
                },
                { source: "qrc:/PreferencesForm.qml" },
                // A page that would ask the service or scan the system when made is made as a
                // preview, which only draws.
                { source: "qrc:/ChatPage.qml", properties: function() { return { preview: true } } },
                // The look of the dialogs (the support page's question, the sign-out question).
                { source: "qrc:/CustomDialog/DialogLook.qml" },
                { source: "qrc:/PromoCodesPage.qml" },
                { source: "qrc:/ReferralCodesPage.qml", properties: function() { return { preview: true } } },
                { source: "qrc:/AboutForm.qml" },
                { source: "qrc:/SplitTunnelSettingsPage.qml", properties: function() { return { preview: true } } },
                { source: "qrc:/AdsTrackerMalvareSettingsPage.qml", properties: function() { return { preview: true } } }
            ]
        }

        PageStack {
            id: stackView
            objectName: "stackView"
            anchors.fill: parent
            initialItem: "qrc:/InitialPage.qml"
        }

        // One level back. A page that answers it itself (escapePressed: the sign-in page's
        // device list goes back to the sign-in area, the home page gives the keyboard back to
        // the connect switch) takes it first; a page over another goes back to that one.
        Shortcut {
            sequence: "Esc"
            onActivated: {
                var page = stackView.currentItem
                if (page && page.escapePressed !== undefined && page.escapePressed())
                    return
                if (!TkxApp.isLogged())
                    return
                if (stackView.depth > 1)
                    TkxApp.goBack()
            }
        }
        Shortcut {
            sequence: "Ctrl+W"
            enabled: Qt.platform.os === "osx"
            onActivated: TkxApp.closeRequested()
        }

        // Takes every click while shown, so nothing under it can be used.
        Rectangle {
            id: busyFrame
            objectName: "busyFrame"
            anchors.fill: parent
            color: tkxStyle.bgColor
            opacity: 0.5
            visible: false
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.AllButtons
                onWheel: wheel.accepted = true
            }
        }
        CustomBusyIndicator {
            id: busyIndicator
            objectName: "busyIndicator"
            anchors.centerIn: parent
            width: 80
            height: 80
            visible: busyFrame.visible
        }
    }

    // Every navigation first closes the drawer; the page shown then takes the keyboard.
    function navigate(signalName) {
        var keys = KeyFocus.byKeys(window.activeFocusItem)
        drawer.closeForNavigation()
        stackView.navigate(signalName, keys)
    }

    // The drawer's "Log Out": the application object signs out, or asks for the question first.
    function logout() {
        TkxApp.logoutFromMenu()
    }

    function forceLogout() {
        TkxApp.logoutRequested()
    }

    Connections {
        target: TkxApp
        function onGotoLoginPage() { window.navigate("gotoLoginPage") }
        function onGotoMainPage() { window.navigate("gotoMainPage") }
        function onGotoRootPage() { window.navigate("gotoRootPage") }
        function onGotoReferralPage() { window.navigate("gotoReferralPage") }
        function onGotoChatPage() { window.navigate("gotoChatPage") }
        function onGotoAboutPage() { window.navigate("gotoAboutPage") }
        function onGotoPromoCodesPage() { window.navigate("gotoPromoCodesPage") }
        function onGotoLocationsPage() { window.navigate("gotoLocationsPage") }
        function onGotoSplitTunnelSettingsPage() { window.navigate("gotoSplitTunnelSettingsPage") }
        function onGotoAdsTrackersMalvaresPage() { window.navigate("gotoAdsTrackersMalvaresPage") }
        function onGotoPreferencesPage() { window.navigate("gotoPreferencesPage") }
        function onGoBack() { window.navigate("goBack") }
        function onActivateWindowRequested() {
            window.show()
            window.raise()
            window.requestActivate()
        }
        function onShowBusy() { busyFrame.visible = true }
        function onHideBusy() { busyFrame.visible = false }
        function onForceLogoutRequested() { window.forceLogout() }
        function onLogoutQuestionRequested() { logoutDialog.open() }
        function onUpdateRequested() {
            window.visible = true
            TkxApp.updateApproved(true)
        }
    }

    // Closing hides the window; the program goes on in the tray.
    onClosing: {
        close.accepted = false
        window.hide()
        TkxApp.closeRequested()
    }
}

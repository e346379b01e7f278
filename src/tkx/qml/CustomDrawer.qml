import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import com.talvex 1.0
import "KeyFocus.js" as KeyFocus

// The drawer: the account's e-mail and ID, the rows that lead to the pages and links, and the
// "Dev mode" mark (DrawerContent). It lives in the window's overlay, so it scales its sizes itself. It takes the
// keyboard when it opens, on its first row (marked when the keyboard opened it); Tab or the
// arrows go from row to row, Enter or Space choose one, Esc closes it. Closed without leaving
// the page, it gives the keyboard back to the menu button.
// objectNames: drawer, drawerMain, drawerSubscription, drawerReferral, drawerGift, drawerPreferences,
// drawerAccount, drawerPromo, drawerFaq, drawerSupport, drawerAbout, drawerLogout, drawerDevMode
Drawer {
    id: drawer
    objectName: "drawer"

    readonly property real s: TkxApp.guiScaleFactor
    property bool devModeShown: false
    // What it shows (the window's warm-up draws a copy of it once).
    readonly property alias content: content

    edge: Qt.LeftEdge
    width: 280 * s
    height: window.height
    padding: 0
    // Opened from the menu button only, never by a swipe on the sign-in page.
    dragMargin: 0
    background: Rectangle { color: tkxStyle.bgColor }
    focus: true

    onVisibleChanged: devModeShown = TkxApp.devMode()

    // Who had the keyboard when the drawer opened; null once a row has left the page.
    property var keyboardBefore: null
    onAboutToShow: keyboardBefore = KeyFocus.remember(parent ? parent.Window.window : null)
    onOpened: {
        var first = content.firstRow()
        if (first)
            KeyFocus.give(first, keyboardBefore !== null && keyboardBefore.keys)
    }
    // As it starts to close: a dialog opened from a row (the sign-out question) then finds
    // the keyboard on the menu button and gives it back there.
    onAboutToHide: {
        KeyFocus.giveBack(keyboardBefore)
        keyboardBefore = null
    }
    // For a navigation: the next page takes the keyboard, not the control left behind.
    function closeForNavigation() {
        keyboardBefore = null
        close()
    }

    readonly property var rows: [
        { name: "drawerMain", title: qsTr("Main"), icon: tkxStyle.mainPageImage },
        { name: "drawerSubscription", title: qsTr("Subscription"), icon: tkxStyle.subscriptionPageImage },
        { name: "drawerReferral", title: qsTr("Refer a friend"), icon: tkxStyle.sharePageImage },
        { name: "drawerGift", title: qsTr("Gift a VPN"), icon: tkxStyle.giftPageImage },
        { name: "drawerPreferences", title: qsTr("Preferences"), icon: tkxStyle.settingsPageImage },
        { name: "drawerAccount", title: qsTr("Account"), icon: tkxStyle.accountPageImage },
        { name: "drawerPromo", title: qsTr("Promo codes"), icon: tkxStyle.promoPageImage },
        { name: "drawerFaq", title: qsTr("FAQ"), icon: tkxStyle.faqPageImage },
        { name: "drawerSupport", title: qsTr("Support"), icon: tkxStyle.supportPageImage },
        { name: "drawerAbout", title: qsTr("About"), icon: tkxStyle.aboutPageImage },
        { name: "drawerLogout", title: qsTr("Log Out"), icon: tkxStyle.logoutPageImage }
    ]

    function activate(row) {
        switch (row) {
        case "drawerMain": TkxApp.gotoRootPage(); break
        case "drawerSubscription": TkxApp.openSubscribtionLink(); drawer.close(); break
        case "drawerReferral": TkxApp.gotoReferralPage(); break
        case "drawerGift": TkxApp.openLink(TkxApp.giftUrl); drawer.close(); break
        case "drawerPreferences": TkxApp.gotoPreferencesPage(); break
        case "drawerAccount": TkxApp.openLink(TkxApp.accountUrl); drawer.close(); break
        case "drawerPromo": TkxApp.gotoPromoCodesPage(); break
        case "drawerFaq": TkxApp.openLink(TkxApp.faqUrl); drawer.close(); break
        case "drawerSupport": TkxApp.gotoChatPage(); break
        case "drawerAbout": TkxApp.gotoAboutPage(); break
        case "drawerLogout": drawer.close(); window.logout(); break
        }
    }

    DrawerContent {
        id: content
        anchors.fill: parent
        s: drawer.s
        rows: drawer.rows
        email: TkxApp.email
        idText: qsTr("ID: ") + TkxApp.accountId
        devModeText: qsTr("Dev mode")
        devModeShown: drawer.devModeShown
        onActivated: drawer.activate(name)
    }
}

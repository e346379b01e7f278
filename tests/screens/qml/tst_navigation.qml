import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import com.talvex 1.0
import "qrc:/"

// The navigation rules of the root window's page stack, over stand-in pages that carry only
// the objectNames of the real ones.
TestCase {
    id: testCase
    name: "Navigation"
    when: windowShown
    width: 360
    height: 592

    Style { id: tkxStyle }

    PageStack {
        id: stack
        anchors.fill: parent
        pageBase: Qt.resolvedUrl("pages/")
    }

    // The objectNames from the bottom of the stack up; "" is the sign-in page.
    function names() {
        var out = []
        for (var i = 0; i < stack.depth; ++i)
            out.push(stack.get(i, StackView.ForceLoad).objectName)
        return out.join(",")
    }

    function go(signalName) {
        stack.navigate(signalName)
        tryCompare(stack, "busy", false)
    }

    function init() {
        go("gotoMainPage")
        compare(names(), "HomeForm")
    }

    function test_sequences_data() {
        return [
            { tag: "sign-in replaces everything", signals: ["gotoPreferencesPage", "gotoLoginPage"], stack: "" },
            { tag: "pages from the drawer lie over home", signals: ["gotoPreferencesPage", "gotoAboutPage"],
              stack: "HomeForm,AboutForm" },
            { tag: "a current page is kept", signals: ["gotoAboutPage", "gotoAboutPage"], stack: "HomeForm,AboutForm" },
            { tag: "referral goes over what is shown", signals: ["gotoPreferencesPage", "gotoReferralPage", "gotoReferralPage"],
              stack: "HomeForm,PreferencesForm,RefferalCodesPage" },
            { tag: "back from referral", signals: ["gotoPreferencesPage", "gotoReferralPage", "goBack"],
              stack: "HomeForm,PreferencesForm" },
            { tag: "sub-pages stack without a check",
              signals: ["gotoPreferencesPage", "gotoSplitTunnelSettingsPage", "gotoSplitTunnelSettingsPage"],
              stack: "HomeForm,PreferencesForm,SplitTunnelSettingsPage,SplitTunnelSettingsPage" },
            { tag: "content restrictions", signals: ["gotoPreferencesPage", "gotoAdsTrackersMalvaresPage"],
              stack: "HomeForm,PreferencesForm,AdsTrackerMalvareSettings" },
            { tag: "root", signals: ["gotoPromoCodesPage", "gotoRootPage"], stack: "HomeForm" },
            { tag: "locations", signals: ["gotoChatPage", "gotoLocationsPage", "gotoLocationsPage"],
              stack: "HomeForm,LocationsForm" },
            { tag: "home from a sub-page", signals: ["gotoPreferencesPage", "gotoSplitTunnelSettingsPage", "gotoMainPage"],
              stack: "HomeForm" },
            { tag: "back on the last page", signals: ["goBack"], stack: "HomeForm" },
        ]
    }

    function test_sequences(data) {
        for (var i = 0; i < data.signals.length; ++i)
            go(data.signals[i])
        compare(names(), data.stack)
    }

    function test_homeIsNotRecreatedWhenCurrent() {
        var home = stack.currentItem
        go("gotoMainPage")
        verify(stack.currentItem === home)
        go("gotoPreferencesPage")
        go("gotoMainPage")
        verify(stack.currentItem !== home)
    }

    function test_chatIsActiveOnlyWhileShown() {
        go("gotoChatPage")
        compare(TkxApp.isChatActive, true)
        go("gotoSplitTunnelSettingsPage")
        compare(TkxApp.isChatActive, false)
        go("goBack")
        compare(TkxApp.isChatActive, true)
        go("gotoMainPage")
        compare(TkxApp.isChatActive, false)
    }
}

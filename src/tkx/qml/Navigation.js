.pragma library
// How the root window's page stack follows the application object's navigation signals. Each
// signal names its page file, the objectName that page carries and one rule:
//  reset               clear the stack, push the page
//  resetUnlessCurrent  as reset, unless the page is already current
//  root                pop to the bottom page
//  pushUnlessCurrent   push over whatever is shown, unless the page is already current
//  overRootUnlessCurrent  pop to the bottom page and push, unless the page is already current
//  push                push, even when the page is current (sub-pages)
//  pop                 pop one page
var rules = {
    gotoLoginPage: { page: "LoginForm.qml", rule: "reset" },
    gotoMainPage: { page: "HomeForm.qml", name: "HomeForm", rule: "resetUnlessCurrent" },
    gotoRootPage: { rule: "root" },
    gotoReferralPage: { page: "ReferralCodesPage.qml", name: "RefferalCodesPage", rule: "pushUnlessCurrent" },
    gotoChatPage: { page: "ChatPage.qml", name: "ChatPage", rule: "overRootUnlessCurrent" },
    gotoAboutPage: { page: "AboutForm.qml", name: "AboutForm", rule: "overRootUnlessCurrent" },
    gotoPromoCodesPage: { page: "PromoCodesPage.qml", name: "PromoCodesPage", rule: "overRootUnlessCurrent" },
    gotoLocationsPage: { page: "LocationsForm.qml", name: "LocationsForm", rule: "overRootUnlessCurrent" },
    gotoPreferencesPage: { page: "PreferencesForm.qml", name: "PreferencesForm", rule: "overRootUnlessCurrent" },
    gotoSplitTunnelSettingsPage: { page: "SplitTunnelSettingsPage.qml", rule: "push" },
    gotoAdsTrackersMalvaresPage: { page: "AdsTrackerMalvareSettingsPage.qml", rule: "push" },
    goBack: { rule: "pop" }
};

// The signals the root window follows, in the table's order.
function signalNames() {
    return Object.keys(rules);
}

// Applies the rule of `signalName` to `stack` (a StackView); pages are `base` + file.
function apply(stack, signalName, base) {
    var r = rules[signalName];
    var current = stack.currentItem ? stack.currentItem.objectName : "";
    var isCurrent = r.name !== undefined && current === r.name;
    switch (r.rule) {
    case "reset":
        stack.clear();
        stack.push(base + r.page);
        break;
    case "resetUnlessCurrent":
        if (isCurrent)
            return;
        stack.clear();
        stack.push(base + r.page);
        break;
    case "root":
        stack.pop(null);
        break;
    case "pushUnlessCurrent":
        if (!isCurrent)
            stack.push(base + r.page);
        break;
    case "overRootUnlessCurrent":
        if (isCurrent)
            return;
        stack.pop(null);
        stack.push(base + r.page);
        break;
    case "push":
        stack.push(base + r.page);
        break;
    case "pop":
        stack.pop();
        break;
    }
}

// The pages of the application object built as the program builds it, against the simulators,
// driven by their objectNames: a sign-out puts the sign-in page up once, whatever else asks for
// a sign-out meanwhile or afterwards, and says why when the service made it; a page's request
// answered that the session is over signs out as the push does; and the home page put up over
// the support page works.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>

#include "ApplicationHarness.h"
#include "pushbridge/FirebaseImpl.h"
#include "repository/LogoutException.h"
#include "repository/WebLoginRepository.h"
#include "settings/ISettingsRepository.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/WindowDriver.h"
#include "vpn/IVpnController.h"

using namespace std::chrono_literals;

namespace {

TKXApplication& app() { return apptest::application(); }

tkxtest::WindowDriver& window() {
    static tkxtest::WindowDriver driver(apptest::mainWindow(), QString());
    return driver;
}

// The sign-in page's part (the demo account's session stored), then the home page.
::testing::AssertionResult signIn() {
    auto& sim = apptest::webSim();
    WebLoginRepository login(app().webExecuter(), app().settings());
    bool ended = false;
    auto subscription = login.login(sim.demoEmail, sim.demoPassword, "")
                            .subscribe([&](const LoginInfo&) { ended = true; }, [&](rx::error_ptr) { ended = true; });
    tkxtest::spinUntil([&] { return ended; }, 20s);
    subscription.unsubscribe();
    if (app().settings()->token().empty()) return ::testing::AssertionFailure() << "no session";
    app().loginSucceded();
    if (!window().waitForPage("HomeForm", 30s)) return ::testing::AssertionFailure() << apptest::logText();
    return ::testing::AssertionSuccess();
}

PROTOCOL_STATUS status() {
    PROTOCOL_STATUS last = DISCONNECTED;
    app().vpnController()->currentStatus().subscribe([&](PROTOCOL_STATUS value) { last = value; });
    return last;
}

// What the sign-in form tells under its fields; empty while nothing shows.
QString signInMessage() {
    QQuickItem* message = window().find("loginServiceMessage");
    return message ? message->property("text").toString() : QString();
}
const QString kSessionEnded = "Your session has ended. Please sign in again.";

// A pipeline of the session that ends with the reply that the session is over.
void sessionEndsInAPipeline() { app().rethrowLogout(std::make_exception_ptr(LogoutException())); }

// The account's ID and its links (which carry the session's web token) as the drawer reads them.
QStringList accountProperties() {
    QStringList values;
    for (const char* name : {"accountId", "accountUrl", "devicesUrl", "giftUrl"})
        values << app().property(name).toString();
    return values;
}

TEST(Navigation, ASignOutPutsTheSignInPageUpOnce) {
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(tkxtest::spinUntil([] { return !accountProperties().contains(QString()); }, 20s))
        << accountProperties().join(", ").toStdString();
    QSignalSpy busy(&app(), &TKXApplication::showBusy);
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);

    // The drawer's sign-out, and meanwhile a pipeline finds the session over.
    emit app().logoutRequested();
    sessionEndsInAPipeline();
    EXPECT_EQ(busy.count(), 1) << "one sign-out runs";
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() >= 1 && !app().isLogged(); }, 20s))
        << apptest::logText();
    ASSERT_TRUE(window().waitFor("loginEmailField", 10s));
    ASSERT_TRUE(tkxtest::spinUntil([] { return window().find("busyFrame") == nullptr; }, 10s));
    EXPECT_EQ(accountProperties(), QStringList({"", "", "", ""})) << "nothing of the account that left";
    EXPECT_EQ(signInMessage(), "") << "the user signed out, and is told nothing";

    // The user types at once; a pipeline that failed because the session is gone changes
    // nothing, and neither does the "logout" push.
    QQuickItem* field = window().find("loginEmailField");
    ASSERT_TRUE(window().type("loginEmailField", "someone@example.com"));
    sessionEndsInAPipeline();
    emit app().firebase()->logout();
    EXPECT_EQ(busy.count(), 1);
    EXPECT_EQ(loginPage.count(), 1);
    EXPECT_EQ(window().find("loginEmailField"), field) << "the same sign-in page";
    EXPECT_EQ(field->property("text").toString(), "someone@example.com");

    // A later session signs out as the first did; the service ended this one, and the page says so.
    ASSERT_TRUE(signIn());
    emit app().firebase()->logout();
    EXPECT_EQ(busy.count(), 2);
    EXPECT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 2 && !app().isLogged(); }, 20s));
    EXPECT_TRUE(tkxtest::spinUntil([] { return signInMessage() == kSessionEnded; }, 10s))
        << signInMessage().toStdString();
    apptest::webSim().reset();
}

TEST(Navigation, ASessionWhoseTokenIsGoneIsStillCleanedUpOnce) {
    ASSERT_TRUE(signIn());
    QSignalSpy busy(&app(), &TKXApplication::showBusy);
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    app().settings()->setToken("");
    emit app().firebase()->logout();
    EXPECT_EQ(busy.count(), 1) << "the sign-out runs";
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s)) << apptest::logText();
    ASSERT_TRUE(window().waitFor("loginEmailField", 10s));
    ASSERT_TRUE(tkxtest::spinUntil([] { return window().find("busyFrame") == nullptr; }, 10s));
    EXPECT_TRUE(app().settings()->login().empty()) << "the settings were cleared";

    // Done once: later requests find nothing to clean up.
    emit app().firebase()->logout();
    sessionEndsInAPipeline();
    EXPECT_EQ(busy.count(), 1);
    EXPECT_EQ(loginPage.count(), 1);
    apptest::webSim().reset();
}

// A page's own request answered that the session is over (here the code sent from the referral
// page) ends the session by the route the push's "logout" takes: the forced sign-out (its
// warning, the busy overlay hidden, forceLogoutRequested), then the sign-in page without the
// drawer, and no answer of the page left over it.
TEST(Navigation, APagesRequestAnsweredSessionOverSignsOut) {
    ASSERT_TRUE(signIn());
    const auto warnings = [] { return apptest::logCount("[warning] logout requested"); };
    const int warned = warnings();
    QSignalSpy force(&app(), &TKXApplication::forceLogoutRequested);
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    emit app().gotoReferralPage();
    ASSERT_TRUE(window().waitForPage("RefferalCodesPage"));
    // The page's own request for the account's code is answered as usual first.
    ASSERT_TRUE(
        tkxtest::spinUntil([] { return !window().find("referralCode")->property("text").toString().isEmpty(); }, 20s))
        << apptest::logText();

    apptest::webSim().fault("promo", "logout");
    ASSERT_TRUE(window().type("referralField", "SPRING24"));
    ASSERT_TRUE(window().click("referralApply"));
    ASSERT_TRUE(tkxtest::spinUntil([&] { return force.count() == 1; }, 20s)) << apptest::logText();
    EXPECT_EQ(warnings(), warned + 1);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1 && !app().isLogged(); }, 20s))
        << apptest::logText();
    ASSERT_TRUE(window().waitFor("loginEmailField", 10s));
    EXPECT_TRUE(app().settings()->token().empty());
    EXPECT_EQ(window().find("menuBurger"), nullptr) << "the drawer is still there to open";
    EXPECT_EQ(window().find("drawer"), nullptr);
    EXPECT_EQ(window().find("referralAnswer"), nullptr) << "the page's answer outlived it";
    ASSERT_TRUE(tkxtest::spinUntil([] { return window().find("busyFrame") == nullptr; }, 10s));
    // The sign-in page says why, until the user types.
    EXPECT_EQ(signInMessage(), kSessionEnded);
    ASSERT_TRUE(window().type("loginEmailField", "a"));
    EXPECT_EQ(signInMessage(), "");
    apptest::webSim().reset();
}

TEST(Navigation, AForcedSignOutDuringASignOutKeepsTheOverlayUntilItEnds) {
    ASSERT_TRUE(signIn());
    QSignalSpy hide(&app(), &TKXApplication::hideBusy);
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    emit app().logoutRequested();
    ASSERT_NE(window().find("busyFrame"), nullptr);
    sessionEndsInAPipeline();
    emit app().firebase()->logout();
    EXPECT_NE(window().find("busyFrame"), nullptr) << "the overlay stays while the sign-out runs";
    EXPECT_EQ(hide.count(), 0);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1 && hide.count() >= 1; }, 20s))
        << loginPage.count() << " " << hide.count();
    EXPECT_TRUE(tkxtest::spinUntil([] { return window().find("busyFrame") == nullptr; }, 10s));
    apptest::webSim().reset();
}

TEST(Navigation, TheHomePagePutUpOverTheSupportPageConnects) {
    ASSERT_TRUE(signIn());
    // An empty conversation: the support page greets with its dialog.
    emit app().gotoChatPage();
    ASSERT_TRUE(window().waitForPage("ChatPage"));
    ASSERT_TRUE(window().waitFor("supportDialog", 20s)) << apptest::logText();

    // A new home page replaces both pages; the dialog goes with its page.
    emit app().gotoMainPage();
    ASSERT_TRUE(window().waitForPage("HomeForm"));
    EXPECT_EQ(window().find("supportDialog"), nullptr);
    EXPECT_FALSE(app().property("isChatActive").toBool());

    ASSERT_TRUE(window().click("connectSwitch"));
    EXPECT_TRUE(tkxtest::spinUntil([] { return status() != DISCONNECTED; }, 10s)) << apptest::logText();
    app().vpnController()->disconnectAndReleaseKillSwitch().subscribe([](bool) {}, [](rx::error_ptr) {});
    EXPECT_TRUE(tkxtest::spinUntil([] { return status() == DISCONNECTED; }, 20s));
}

}  // namespace

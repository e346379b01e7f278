// The pages in their window: main.qml from the resources with the test application object, the
// navigation signals, the pages driven by their objectNames, and pictures of every page in both
// palettes at the smallest and the largest scale, checked for texts cut, overlapping or off
// the window.
#include <gtest/gtest.h>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>
#include <QXmlStreamReader>
#include <map>

#include "PageHarness.h"
#include "TestApp.h"
#include "WebTestSupport.h"
#include "presenters/IReferralView.h"
#include "rx/rxqt.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"
#include "views/HomeView.h"
#include "views/LoginView.h"
#include "views/PromoCodesView.h"
#include "winshim/registry.h"
#include "winshim/testing.h"

namespace screenstest {
namespace {

using namespace std::chrono_literals;

// The interface scales the preferences page offers: 50 % to 200 % shown, stored 20 lower.
constexpr double kSmallestScale = 0.3;
constexpr double kLargestScale = 1.8;

Config sampleConfig() {
    Config c;
    c.locations = {location("de", "Germany"),
                   location("nl", "Netherlands"),
                   location("lv", "Latvia", true),
                   location("fi", "Finland"),
                   location("ch", "Switzerland"),
                   location("us", "United States of America", false, true),
                   location("sg", "Singapore", false, true)};
    c.recommended_location = "de";
    c.split_cn_allowed = true;
    return c;
}

class PagesTest : public ::testing::Test {
 protected:
    void SetUp() override {
        app.scriptedRepository->publishConfig(sampleConfig());
        AccountInfo account;
        account.paid = true;
        account.paid_till = 1893456000;
        app.scriptedRepository->publishAccount(account);
        harness = std::make_unique<PageHarness>(app, folder.qpath() + "/flags",
                                                QStringList{"de", "nl", "lv", "fi", "ch", "us", "sg"});
        ASSERT_NE(harness->window(), nullptr) << "main.qml did not load";
    }
    void TearDown() override {
        harness.reset();
        if (HasFailure())
            for (const auto& line : webtest::logLines()) std::cerr << "log: " << line << "\n";
    }

    // A wait on what the window shows, with the harness's bound.
    static bool eventually(const std::function<bool()>& done) {
        return tkxtest::spinUntil(done, PageHarness::kPatience);
    }
    void signIn() {
        emit app.gotoMainPage();
        ASSERT_TRUE(harness->waitForPage("HomeForm"));
    }
    HomeView* homeView() const {
        QQuickItem* page = harness->currentPage();
        return page ? page->findChild<HomeView*>("homeView") : nullptr;
    }
    LoginView* loginView() const {
        QQuickItem* page = harness->currentPage();
        return page ? page->findChild<LoginView*>("loginView") : nullptr;
    }
    // Publishes a status and waits until the home page's caption tells it.
    void status(PROTOCOL_STATUS s) {
        static const std::map<PROTOCOL_STATUS, const char*> captions = {
            {DISCONNECTED, "Not connected"}, {CONNECTING, "Connecting"}, {CONNECTED, "Connected"}};
        const QString caption = QCoreApplication::translate("HomeView", captions.at(s));
        app.vpn->publish(s);
        ASSERT_TRUE(eventually([&] {
            QQuickItem* shown = harness->find("connectionText");
            return shown && shown->property("text").toString() == caption;
        })) << "the home page does not show "
            << caption.toStdString();
    }
    // Opens the drawer from the menu button and waits until it is all the way out: until then
    // a click can miss its rows.
    void openDrawer() {
        ASSERT_TRUE(harness->waitUntilClosed("drawer")) << "the drawer is still open";
        ASSERT_TRUE(harness->click("menuBurger"));
        ASSERT_TRUE(harness->waitUntilOpen("drawer"));
    }

    struct State {
        QString name;
        std::function<void()> show;
        QStringList elidedOk;
    };
    // The pages one after the other, as a user reaches them: from the start over the sign-in
    // pages and the home page to every page of the drawer.
    std::vector<State> everyPage() {
        winshim::testing::resetRegistry();
        const std::wstring uninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
        int n = 0;
        for (const wchar_t* name :
             {L"Archive Manager", L"Browser With A Rather Long Name For Its Row", L"Chat", L"Editor"}) {
            const std::wstring key = uninstall + std::to_wstring(++n);
            winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, key, L"DisplayName",
                                               winshim::registry::Value::sz(name), winshim::testing::RegView::Wow64);
            winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, key, L"InstallLocation",
                                               winshim::registry::Value::sz(L"C:\\Apps\\" + std::to_wstring(n)),
                                               winshim::testing::RegView::Wow64);
        }
        app.settingsRepository->setAllowedApps({"C:/Apps/3"});
        const auto devices = [this] {
            LoginInfo info;
            ClientDevice a, b, c;
            a.id = "c0ffee42-d00d";
            a.platform = "Windows";
            a.platform_code = "T_WIN";
            a.name = "Office laptop";
            a.last_activity = 1700000000;
            b.id = "7f3a9e21";
            b.platform = "Android";
            b.platform_code = "T_ANDROID";
            b.name = "Pixel";
            b.last_activity = 1699000000;
            c.id = "router-0001";
            c.platform = "Router";
            c.platform_code = "wg";
            info.clients = {a, b, c};
            info.max_logins_reached = true;
            loginView()->setUserDevicesLink("https://account.tkx.test/devices");
            loginView()->setDevices(info);
            emit loginView()->gotoDevicesPage();
        };
        return {
            {"initial", [] {}, {}},
            {"login", [this] { emit app.gotoLoginPage(); }, {}},
            {"login-errors", [this] { loginView()->loginRequested("", ""); }, {}},
            {"login-not-kept",
             [this] {
                 loginView()->showSignInNotKept(ISettingsRepository::TokenStorage::NotProtected);
                 ASSERT_TRUE(harness->waitUntilOpen("signInNotKeptDialog"));
             },
             {}},
            {"signup",
             [this] {
                 harness->click("signInNotKeptOk");
                 ASSERT_TRUE(harness->waitUntilClosed("signInNotKeptDialog"));
                 harness->click("signUpTab");
             },
             {}},
            {"recovery",
             [this] {
                 harness->click("signInTab");
                 ASSERT_TRUE(harness->waitUntilStill());
                 harness->click("passwordRecoveryButton");
             },
             {}},
            {"recovery-sent", [this] { emit loginView()->switch2AccountRecoveryPage(); }, {}},
            {"devices", devices, {}},
            {"home", [this] { signIn(); }, {}},
            {"home-connecting-unpaid",
             [this] {
                 AccountInfo unpaid;
                 app.scriptedRepository->publishAccount(unpaid);
                 status(CONNECTING);
             },
             {}},
            {"home-connected",
             [this] {
                 AccountInfo paid;
                 paid.paid = true;
                 paid.paid_till = 1893456000;
                 app.scriptedRepository->publishAccount(paid);
                 status(CONNECTED);
             },
             {}},
            // What keeps the connection from being made or guarded, said under its state.
            {"home-kill-switch-missing",
             [this] {
                 status(CONNECTING);
                 app.vpn->setKillSwitchBlockMissing(true);
             },
             {}},
            {"home-service-missing", [this] { app.vpn->setDaemonAvailable(false); }, {}},
            {"drawer",
             [this] {
                 app.vpn->setDaemonAvailable(true);
                 app.vpn->setKillSwitchBlockMissing(false);
                 status(CONNECTED);
                 harness->click("menuBurger");
             },
             {"user@tkx.test"}},
            {"logout-dialog", [this] { harness->click("drawerLogout"); }, {}},
            {"locations",
             [this] {
                 harness->click("logoutDialogCancel");
                 ASSERT_TRUE(harness->waitUntilClosed("logoutDialog"));
                 emit app.gotoLocationsPage();
             },
             {}},
            {"locations-search", [this] { harness->type("locationSearchField", "n"); }, {}},
            {"busy", [this] { emit app.showBusy(); }, {}},
            {"preferences",
             [this] {
                 Config config = sampleConfig();
                 config.protocols = {1, 4, 3};
                 ConnectionPreset tls{4, 4, 443, "tcp", ""};
                 config.presets = {{1, {ConnectionPreset{1, 4, ConnectionPreset::automaticPort, "tcp", ""}}},
                                   {4, {tls}},
                                   {3, {ConnectionPreset{3, 3, 51820, "", ""}}}};
                 app.settingsRepository->setSavedProtocol(tls);
                 app.scriptedRepository->publishConfig(config);
                 emit app.hideBusy();
                 emit app.gotoPreferencesPage();
             },
             {}},
            {"preferences-end",
             [this] {
                 auto* flick = harness->find("preferencesScroll")->property("contentItem").value<QQuickItem*>();
                 flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
             },
             {}},
            {"content-restriction", [this] { emit app.gotoAdsTrackersMalvaresPage(); }, {}},
            {"split-tunnel-all-apps",
             [this] {
                 app.settingsRepository->setSplitTunnelMode(0);
                 emit app.gotoSplitTunnelSettingsPage();
             },
             {}},
            {"split-tunnel",
             [this] {
                 app.settingsRepository->setSplitTunnelMode(1);
                 emit app.gotoSplitTunnelSettingsPage();
             },
             {"Browser With A Rather Long Name For Its Row"}},
            {"promo", [this] { emit app.gotoPromoCodesPage(); }, {}},
            {"promo-answer",
             [this] {
                 auto* view = harness->currentPage()->findChild<PromoCodesView*>("promoCodesView");
                 view->showPromoMessage("This promo code has already been used");
             },
             {}},
            {"referral",
             [this] {
                 for (QObject* dialog : harness->window()->findChildren<QObject*>("promoAnswer"))
                     QMetaObject::invokeMethod(dialog, "close");
                 AccountInfo referrer;
                 referrer.paid = true;
                 referrer.refcode = "ref-7Q2K9X";
                 referrer.site = "tkx.test";
                 app.scriptedRepository->publishAccount(referrer);
                 emit app.gotoReferralPage();
             },
             {}},
            {"about", [this] { emit app.gotoAboutPage(); }, {}},
        };
    }

    // Every page in both palettes at the smallest and the largest scale, saved as pictures
    // named <prefix><page>-<palette>-<scale>; `eachPage` checks what each shows.
    void pictureEveryPage(const QString& prefix, const std::function<void()>& eachPage = {}) {
        for (const State& state : everyPage()) {
            SCOPED_TRACE(state.name.toStdString());
            state.show();
            ASSERT_TRUE(harness->waitUntilStill());
            if (eachPage) eachPage();
            for (const double scale : {kSmallestScale, kLargestScale}) {
                harness->setScale(scale);
                for (const bool dark : {false, true}) {
                    harness->setDarkPalette(dark);
                    const QString name =
                        QString("%1%2-%3-%4").arg(prefix, state.name, dark ? "dark" : "light").arg(int(scale * 100));
                    EXPECT_FALSE(harness->grab(name).isNull());
                    EXPECT_EQ(harness->layoutProblems(state.elidedOk).join("\n").toStdString(), "")
                        << name.toStdString();
                }
            }
            harness->setScale(1.0);
        }
    }

    rxqt::run_loop loop;
    TestApp app{loop.observe_on_run_loop()};
    tkxtest::TempDir folder;
    std::unique_ptr<PageHarness> harness;
};

TEST_F(PagesTest, NavigationFollowsTheApplicationsSignals) {
    emit app.gotoLoginPage();
    ASSERT_TRUE(eventually([this] { return loginView() != nullptr; }));
    signIn();
    QQuickItem* home = harness->currentPage();
    emit app.gotoMainPage();  // home is current: not recreated (the stack changes at once, if at all)
    EXPECT_EQ(harness->currentPage(), home);
    EXPECT_FALSE(harness->find("stackView")->property("busy").toBool());

    emit app.gotoLocationsPage();
    ASSERT_TRUE(harness->waitForPage("LocationsForm"));
    EXPECT_EQ(harness->find("stackView")->property("depth").toInt(), 2);
    emit app.goBack();
    ASSERT_TRUE(harness->waitForPage("HomeForm"));
    EXPECT_EQ(harness->currentPage(), home);

    // Esc brings a signed-in user to a fresh home page, and does nothing signed out.
    emit app.gotoLocationsPage();
    ASSERT_TRUE(harness->waitForPage("LocationsForm"));
    app.logged = false;
    ASSERT_TRUE(harness->pressKey(Qt::Key_Escape));
    EXPECT_EQ(harness->currentPageName(), "LocationsForm");
    EXPECT_FALSE(harness->find("stackView")->property("busy").toBool());
    app.logged = true;
    ASSERT_TRUE(harness->pressKey(Qt::Key_Escape));

    ASSERT_TRUE(harness->waitForPage("HomeForm"));
    EXPECT_EQ(harness->find("stackView")->property("depth").toInt(), 1);
    EXPECT_FALSE(app.isChatActive);
}

TEST_F(PagesTest, ChoosingALocationGoesBackAndHomeShowsItAndReconnects) {
    signIn();
    EXPECT_EQ(homeView()->locationCode(), "de");
    ASSERT_TRUE(harness->click("locationButton"));
    ASSERT_TRUE(harness->waitForPage("LocationsForm"));
    ASSERT_NE(harness->waitFor("location_fi"), nullptr);
    ASSERT_TRUE(harness->click("location_fi"));
    ASSERT_TRUE(harness->waitForPage("HomeForm"));
    ASSERT_TRUE(eventually([this] { return homeView()->locationCode() == "fi"; }));
    EXPECT_EQ(app.settingsRepository->currentLocationCode(), "fi");
    EXPECT_EQ(app.vpn->count("reconnect"), 1);
    EXPECT_TRUE(app.vpn->preferSaved);

    // The search's list chooses too.
    emit app.gotoLocationsPage();
    ASSERT_TRUE(harness->waitForPage("LocationsForm"));
    ASSERT_TRUE(harness->type("locationSearchField", "sing"));
    EXPECT_TRUE(eventually([this] { return harness->find("location_de") == nullptr; }));
    ASSERT_TRUE(harness->waitUntilStill());
    ASSERT_TRUE(harness->click("location_sg"));
    ASSERT_TRUE(harness->waitForPage("HomeForm"));
    EXPECT_TRUE(eventually([this] { return homeView()->locationCode() == "sg"; }));
}

// A dialog lives in the window's overlay, outside its page: when the page leaves, its dialog
// must go at once, or it stays modal over the next page and takes its clicks.
TEST_F(PagesTest, NoDialogOfAPageStaysAfterItLeft) {
    const auto openByCall = [this](const QString& dialog) {
        for (QObject* popup : harness->window()->findChildren<QObject*>(dialog))
            QMetaObject::invokeMethod(popup, "open");
    };
    const auto promoAnswer = [this](const char* viewName) {
        QObject* view = harness->currentPage()->findChild<QObject*>(viewName);
        ASSERT_NE(view, nullptr);
        dynamic_cast<IReferralView*>(view)->showPromoMessage("This promo code has already been used");
    };
    const auto devicePage = [this] {
        emit app.gotoLoginPage();
        ASSERT_TRUE(eventually([this] { return loginView() != nullptr; }));
        LoginInfo info;
        ClientDevice device;
        device.id = "c0ffee42";
        device.platform = "Windows";
        device.platform_code = "T_WIN";
        device.name = "Office laptop";
        info.clients = {device};
        info.max_logins_reached = true;
        loginView()->setDevices(info);
        emit loginView()->gotoDevicesPage();
        ASSERT_NE(harness->waitFor("disconnect_c0ffee42"), nullptr);
        ASSERT_TRUE(harness->waitUntilStill());
        ASSERT_TRUE(harness->click("disconnect_c0ffee42"));
    };
    struct Case {
        const char* name;
        std::function<void()> open;
        QString dialog;
        std::function<void()> leave;
        QString next;  // the page shown after leaving
    };
    const std::vector<Case> cases = {
        {"preferences",
         [&] {
             emit app.gotoPreferencesPage();
             ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
             openByCall("restartDialog");
         },
         "restartDialog", [this] { emit app.gotoMainPage(); }, "HomeForm"},
        {"promo codes",
         [&] {
             emit app.gotoPromoCodesPage();
             ASSERT_TRUE(harness->waitForPage("PromoCodesPage"));
             promoAnswer("promoCodesView");
         },
         "promoAnswer", [this] { emit app.gotoMainPage(); }, "HomeForm"},
        {"referral",
         [&] {
             emit app.gotoReferralPage();
             ASSERT_TRUE(harness->waitForPage("RefferalCodesPage"));
             promoAnswer("referralView");
         },
         "referralAnswer", [this] { emit app.goBack(); }, "HomeForm"},
        {"device limit, signed in meanwhile", devicePage, "disconnectDeviceDialog", [this] { emit app.gotoMainPage(); },
         "HomeForm"},
        {"device limit, back to the sign-in area", devicePage, "disconnectDeviceDialog",
         [this] { emit loginView()->gotoLoginPage(); }, ""},
        {"a sign-in not kept",
         [this] {
             emit app.gotoLoginPage();
             ASSERT_TRUE(eventually([this] { return loginView() != nullptr; }));
             loginView()->showSignInNotKept(ISettingsRepository::TokenStorage::NotProtected);
         },
         "signInNotKeptDialog", [this] { emit app.gotoMainPage(); }, "HomeForm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn();
        c.open();
        ASSERT_TRUE(harness->waitUntilOpen(c.dialog));
        c.leave();
        if (!c.next.isEmpty()) {
            ASSERT_TRUE(harness->waitForPage(c.next));
        }
        ASSERT_TRUE(harness->waitUntilStill());
        for (QObject* popup : harness->window()->findChildren<QObject*>(c.dialog))
            EXPECT_FALSE(popup->property("visible").toBool()) << "the dialog stayed";
    }
}

TEST_F(PagesTest, TheSwitchAsksAndTheStatusMovesIt) {
    signIn();
    QQuickItem* caption = harness->find("connectionText");
    EXPECT_EQ(caption->property("text").toString(), "Not connected");
    ASSERT_TRUE(harness->click("connectSwitch"));
    EXPECT_EQ(app.vpn->count("userRequestedConnect"), 1);
    EXPECT_FALSE(homeView()->isHandlerOn()) << "the click alone moves nothing";
    status(CONNECTING);
    EXPECT_EQ(caption->property("text").toString(), "Connecting");
    status(CONNECTED);
    EXPECT_EQ(caption->property("text").toString(), "Connected");
    EXPECT_TRUE(app.connected);
    ASSERT_TRUE(harness->click("connectSwitch"));
    EXPECT_EQ(app.vpn->count("disconnectAndReleaseKillSwitch"), 1);
}

// The attempt goes on without the block the user counts on: the page says so in words, in the
// user's language, until the block is up or the user disconnects.
TEST_F(PagesTest, AKillSwitchThatCannotBlockIsToldInWords) {
    signIn();
    ASSERT_TRUE(harness->click("connectSwitch"));
    status(CONNECTING);
    const QString english = "The kill switch could not be turned on. Retrying…";
    const QString russian = QString::fromUtf8("Не удалось включить аварийное отключение. Повторяем попытку…");
    const auto shown = [this](const QString& text) { return harness->visibleTexts().contains(text); };
    EXPECT_FALSE(shown(english));

    app.vpn->setKillSwitchBlockMissing(true);
    ASSERT_TRUE(eventually([&] { return shown(english); }));
    EXPECT_EQ(harness->find("connectionText")->property("text").toString(), "Connecting") << "never shown protected";
    ASSERT_TRUE(harness->waitUntilStill());
    EXPECT_EQ(harness->layoutProblems(), QStringList());
    app.setLocale("ru_RU");
    EXPECT_TRUE(eventually([&] { return shown(russian); }));
    app.setLocale("en_US");
    ASSERT_TRUE(eventually([&] { return shown(english); }));

    app.vpn->setKillSwitchBlockMissing(false);
    EXPECT_TRUE(eventually([&] { return !shown(english); })) << "the block is up";

    app.vpn->setKillSwitchBlockMissing(true);
    ASSERT_TRUE(eventually([&] { return shown(english); }));
    ASSERT_TRUE(harness->click("connectSwitch"));
    EXPECT_EQ(app.vpn->count("disconnectAndReleaseKillSwitch"), 1);
    EXPECT_TRUE(eventually([&] { return !shown(english); })) << "the user disconnected";
}

// A VPN service that cannot be reached is told as such, in the user's language, instead of a
// kill switch blamed for it or a "Connecting" with no word; it goes once the service answers.
TEST_F(PagesTest, AMissingServiceIsToldInWords) {
    signIn();
    ASSERT_TRUE(harness->click("connectSwitch"));
    status(CONNECTING);
    const QString english = "The VPN service is not available.";
    const QString russian = QString::fromUtf8("Служба VPN недоступна.");
    const QString killSwitch = "The kill switch could not be turned on. Retrying…";
    const auto shown = [this](const QString& text) { return harness->visibleTexts().contains(text); };

    app.vpn->setKillSwitchBlockMissing(true);
    app.vpn->setDaemonAvailable(false);
    ASSERT_TRUE(eventually([&] { return shown(english); }));
    EXPECT_FALSE(shown(killSwitch)) << "the missing service explains the missing block";
    ASSERT_TRUE(harness->waitUntilStill());
    EXPECT_EQ(harness->layoutProblems(), QStringList());
    app.setLocale("ru_RU");
    EXPECT_TRUE(eventually([&] { return shown(russian); }));
    app.setLocale("en_US");
    ASSERT_TRUE(eventually([&] { return shown(english); }));

    app.vpn->setDaemonAvailable(true);
    EXPECT_TRUE(eventually([&] { return shown(killSwitch) && !shown(english); })) << "the service answers again";
}

TEST_F(PagesTest, LogOutAsksOnlyWhileConnected) {
    signIn();
    QSignalSpy logout(&app, &TestApp::logoutRequested);
    status(CONNECTED);
    openDrawer();
    ASSERT_TRUE(harness->click("drawerLogout"));
    ASSERT_TRUE(harness->waitUntilOpen("logoutDialog"));
    ASSERT_TRUE(harness->click("logoutDialogCancel"));
    ASSERT_TRUE(harness->waitUntilClosed("logoutDialog"));
    EXPECT_EQ(logout.count(), 0);

    openDrawer();
    ASSERT_TRUE(harness->click("drawerLogout"));
    ASSERT_TRUE(harness->waitUntilOpen("logoutDialog"));
    ASSERT_TRUE(harness->click("logoutDialogOk"));
    EXPECT_TRUE(eventually([&] { return logout.count() == 1; }));
    ASSERT_TRUE(harness->waitUntilClosed("logoutDialog"));

    // Forced: at once, no dialog, even while connected.
    emit app.forceLogoutRequested();
    EXPECT_EQ(logout.count(), 2);
    status(DISCONNECTED);
    openDrawer();
    ASSERT_TRUE(harness->click("drawerLogout"));
    EXPECT_EQ(logout.count(), 3) << "disconnected: no question";
    EXPECT_EQ(harness->find("logoutDialog"), nullptr);
}

TEST_F(PagesTest, TheDrawerShowsTheDeveloperModeWhenItOpens) {
    signIn();
    openDrawer();
    EXPECT_EQ(harness->find("drawerDevMode"), nullptr);
    ASSERT_TRUE(harness->click("drawerMain"));
    app.developerMode = true;
    openDrawer();
    EXPECT_NE(harness->find("drawerDevMode"), nullptr);
    EXPECT_EQ(harness->find("drawer")->property("width").toReal(), 280.0);
}

TEST_F(PagesTest, TheBusyOverlayTakesEveryClick) {
    signIn();
    // The overlay shows and goes at once; a click is handled as it is given.
    emit app.showBusy();
    ASSERT_NE(harness->find("busyFrame"), nullptr);
    harness->click("connectSwitch");
    EXPECT_EQ(app.vpn->count("userRequestedConnect"), 0);
    emit app.hideBusy();
    EXPECT_EQ(harness->find("busyFrame"), nullptr);
    ASSERT_TRUE(harness->click("connectSwitch"));
    EXPECT_EQ(app.vpn->count("userRequestedConnect"), 1) << "the same click goes through without the overlay";
}

TEST_F(PagesTest, ClosingHidesTheWindowAndAnUpdateIsApprovedAtOnce) {
    QSignalSpy closed(&app, &TestApp::closeRequested);
    QSignalSpy approved(&app, &TestApp::updateApproved);
    harness->window()->close();
    EXPECT_FALSE(harness->window()->isVisible());
    EXPECT_EQ(closed.count(), 1);
    emit app.updateRequested();
    EXPECT_TRUE(harness->window()->isVisible());
    ASSERT_EQ(approved.count(), 1);
    EXPECT_TRUE(approved.at(0).at(0).toBool());
}

TEST_F(PagesTest, FourClicksOnTheLogoOpenTheLogFolder) {
    for (int i = 0; i < 5; ++i) harness->click("initialLogoClicks");
    EXPECT_EQ(app.calls.value("displayLogsFolder"), 1);
}

TEST_F(PagesTest, TheWindowFollowsTheScale) {
    harness->setScale(1.5);
    EXPECT_EQ(harness->window()->size(), QSize(540, 888));
    EXPECT_EQ(harness->window()->minimumSize(), harness->window()->maximumSize());
    EXPECT_DOUBLE_EQ(harness->find("scaledRoot")->scale(), 1.5);
}

TEST_F(PagesTest, TheSettingsPagesOpenFromTheDrawerAndThePreferences) {
    signIn();
    struct Row {
        const char* drawerRow;
        const char* page;
    };
    const Row rows[] = {{"drawerPreferences", "PreferencesForm"},
                        {"drawerReferral", "RefferalCodesPage"},
                        {"drawerPromo", "PromoCodesPage"},
                        {"drawerAbout", "AboutForm"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.page);
        // The drawer closes after each choice: opened again only once it is shut.
        openDrawer();
        ASSERT_TRUE(harness->click(r.drawerRow));
        ASSERT_TRUE(harness->waitForPage(r.page));
    }
    emit app.gotoPreferencesPage();
    ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
    ASSERT_TRUE(harness->click("splitTunnelRow"));
    ASSERT_TRUE(harness->waitForPage("SplitTunnelSettingsPage"));
    ASSERT_TRUE(harness->click("splitTunnelBackButton"));
    ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
    QQuickItem* row = harness->find("contentRestrictionsRow");
    ASSERT_NE(row, nullptr);
    auto* flick = harness->find("preferencesScroll")->property("contentItem").value<QQuickItem*>();
    flick->setProperty("contentY",
                       row->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y() - 100);
    ASSERT_TRUE(harness->clickItem(row));
    ASSERT_TRUE(harness->waitForPage("AdsTrackerMalvareSettings"));
    QQuickItem* blockAds = harness->waitFor("blockAdsSwitch");
    ASSERT_NE(blockAds, nullptr);
    ASSERT_TRUE(harness->clickItem(blockAds->findChild<QQuickItem*>("switch")));
    EXPECT_TRUE(app.settingsRepository->adsBlocked());
    ASSERT_TRUE(harness->click("contentBackButton"));
    ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
    EXPECT_EQ(harness->find("contentRestrictionsRow")->property("value").toString(), "Ads")
        << "the summary tells what its page turned on";
}

TEST_F(PagesTest, TheSplitTunnelModeBoxShowsTheStoredMode) {
    signIn();
    const char* const captions[] = {"All Apps", "Custom Set", "Exclusion"};
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        app.settingsRepository->setSplitTunnelMode(mode);
        emit app.gotoSplitTunnelSettingsPage();
        ASSERT_TRUE(harness->waitForPage("SplitTunnelSettingsPage"));
        ASSERT_TRUE(harness->waitUntilStill());
        QQuickItem* box = harness->find("splitTunnelModeCombo");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->property("displayText").toString(), captions[mode]);
        // The lists are hidden in "All Apps" mode: looked up on the page, not among the shown items.
        auto* lists = harness->currentPage()->findChild<QQuickItem*>("splitTunnelLists");
        ASSERT_NE(lists, nullptr);
        EXPECT_EQ(lists->isVisible(), mode != 0);
        emit app.goBack();
        ASSERT_TRUE(harness->waitForPage("HomeForm"));
    }
}

TEST_F(PagesTest, TheRecoveryFormStartsWithTheAddressTheSignInFormShowed) {
    app.storedLogin = "";
    emit app.gotoLoginPage();
    ASSERT_NE(harness->waitFor("loginEmailField"), nullptr);
    ASSERT_TRUE(harness->waitUntilStill());
    ASSERT_TRUE(harness->type("loginEmailField", "typed@tkx.test"));
    ASSERT_TRUE(harness->click("passwordRecoveryButton"));
    QQuickItem* field = harness->waitFor("recoveryEmailField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), "typed@tkx.test");
}

// The sign-up form's legal links stand out from the quiet text around them, in both palettes.
TEST_F(PagesTest, TheSignUpLinksHaveAColourOfTheirOwn) {
    emit app.gotoLoginPage();
    ASSERT_NE(harness->waitFor("signUpTab"), nullptr);
    ASSERT_TRUE(harness->waitUntilStill());
    ASSERT_TRUE(harness->click("signUpTab"));
    QQuickItem* terms = harness->waitFor("termsText");
    ASSERT_NE(terms, nullptr);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        harness->setDarkPalette(dark);
        const QColor link = terms->property("linkColor").value<QColor>();
        EXPECT_NE(link, terms->property("color").value<QColor>());
        EXPECT_TRUE(terms->property("text").toString().contains("color:" + link.name()))
            << terms->property("text").toString().toStdString();
    }
}

// Below 100 % a line of one unit is less than a pixel: the password field's underline is still
// drawn, at least one pixel high.
TEST_F(PagesTest, TheFieldUnderlineIsDrawnAtEveryScale) {
    emit app.gotoLoginPage();
    ASSERT_NE(harness->waitFor("loginPasswordField"), nullptr);
    for (const double scale : {0.8, kSmallestScale, 1.0}) {
        SCOPED_TRACE(scale);
        harness->setScale(scale);
        ASSERT_TRUE(harness->waitUntilStill());
        auto* line = harness->find("loginPasswordField")->findChild<QQuickItem*>("bottomLine");
        ASSERT_NE(line, nullptr);
        const QRectF drawn = line->mapRectToScene(line->boundingRect());
        EXPECT_GE(drawn.height(), 1.0);
        // The window as drawn: the line's colour in the column under its middle.
        const QImage picture = harness->window()->grabWindow();
        const QColor colour = line->property("color").value<QColor>();
        const int x = int(drawn.center().x());
        bool seen = false;
        for (int y = int(drawn.top()) - 1; y <= int(drawn.bottom()) + 1 && !seen; ++y)
            if (y >= 0 && y < picture.height()) {
                const QColor p = picture.pixelColor(x, y);
                seen = std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                           std::abs(p.blue() - colour.blue()) <
                       24;
            }
        EXPECT_TRUE(seen) << "no underline drawn at " << drawn.top();
    }
}

// A row is highlighted only while the pointer is over it, also when the page came in under a
// pointer that did not move.
TEST_F(PagesTest, ALocationRowIsHighlightedOnlyUnderThePointer) {
    signIn();
    emit app.gotoLocationsPage();
    ASSERT_TRUE(harness->waitForPage("LocationsForm"));
    ASSERT_NE(harness->waitFor("location_nl"), nullptr);
    ASSERT_TRUE(harness->waitUntilStill());
    const QPoint onRow = harness->find("location_nl")->mapToScene(QPointF(40, 24)).toPoint();
    const QColor hover = harness->style()->locationBgHoverColor();
    const auto highlighted = [this, hover] {
        QStringList rows;
        for (const char* code : {"de", "nl", "lv", "fi", "ch", "us", "sg"})
            if (QQuickItem* row = harness->find(QString("location_") + code))
                if (row->property("bgColor").value<QColor>() == hover) rows << code;
        return rows;
    };
    QTest::mouseMove(harness->window(), onRow);
    EXPECT_TRUE(eventually([&] { return highlighted() == QStringList{"nl"}; }));

    // Back home and in again with the pointer still where the row comes.
    emit app.goBack();
    ASSERT_TRUE(harness->waitForPage("HomeForm"));
    emit app.gotoLocationsPage();
    ASSERT_TRUE(harness->waitForPage("LocationsForm"));
    ASSERT_TRUE(harness->waitUntilStill());
    QTest::mouseMove(harness->window(), QPoint(onRow.x(), 5));
    EXPECT_TRUE(eventually([&] { return highlighted().isEmpty(); })) << highlighted().join(",").toStdString();
}

TEST_F(PagesTest, TheKillSwitchAndThePromoAnswerOnTheirPages) {
    signIn();
    emit app.gotoPreferencesPage();
    ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
    QQuickItem* killSwitch = harness->waitFor("killSwitchSwitch");
    ASSERT_NE(killSwitch, nullptr);
    EXPECT_EQ(harness->find("lockDownSwitch"), nullptr) << "no such protection on this platform";
    // Scrolled into view first.
    auto* flick = harness->find("preferencesScroll")->property("contentItem").value<QQuickItem*>();
    auto* content = flick->property("contentItem").value<QQuickItem*>();
    flick->setProperty("contentY", killSwitch->mapToItem(content, QPointF(0, 0)).y() - 100);
    ASSERT_TRUE(harness->clickItem(killSwitch->findChild<QQuickItem*>("switch")));
    EXPECT_TRUE(app.settingsRepository->killSwitch());
    EXPECT_EQ(app.vpn->count("setKillSwitchEnabled(true)"), 1);

    AccountInfo referrer;
    referrer.paid = true;
    referrer.refcode = "ref-7Q2K9X";
    app.scriptedRepository->publishAccount(referrer);
    emit app.gotoReferralPage();
    ASSERT_TRUE(harness->waitForPage("RefferalCodesPage"));
    ASSERT_TRUE(eventually([&] { return harness->find("referralCode")->property("text") == "ref-7Q2K9X"; }));
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(harness->click("referralCodeArea"));
    EXPECT_TRUE(eventually([] { return QGuiApplication::clipboard()->text() == "ref-7Q2K9X"; }));
    EXPECT_TRUE(eventually([&] { return harness->find("referralCopied") != nullptr; })) << "the tooltip says so";

    ASSERT_TRUE(harness->click("referralApply"));
    EXPECT_TRUE(harness->find("referralField")->property("alert").toBool()) << "an empty code is marked";
    harness->type("referralField", "AB c#Я_1-x");
    EXPECT_EQ(harness->find("referralField")->property("text").toString(), "ABc_1-x") << "only the allowed characters";
}

TEST_F(PagesTest, TheScaleAsksForARestartFirst) {
    app.settingsRepository->setScale(130);  // shown as 150
    signIn();
    emit app.gotoPreferencesPage();
    ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
    QSignalSpy quit(&app, &TestApp::appQuitRequested);
    QQuickItem* slider = harness->waitFor("scaleSlider");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->property("value").toInt(), 150);

    // The default switch moves the slider to 100 and asks; cancelled, both go back.
    QQuickItem* defaultSwitch = harness->find("defaultScaleSwitch")->findChild<QQuickItem*>("switch");
    ASSERT_TRUE(harness->clickItem(defaultSwitch));
    ASSERT_TRUE(harness->waitUntilOpen("restartDialog"));
    EXPECT_EQ(slider->property("value").toInt(), 100);
    ASSERT_TRUE(harness->click("restartDialogCancel"));
    ASSERT_TRUE(harness->waitUntilClosed("restartDialog"));
    EXPECT_EQ(slider->property("value").toInt(), 150);
    EXPECT_FALSE(defaultSwitch->property("checked").toBool());
    EXPECT_EQ(app.settingsRepository->scale(), 130);

    // Moved to 120 and released: asked; restarting stores it 20 lower and restarts.
    const auto at = [slider](double value) {
        const qreal left = slider->property("leftPadding").toReal();
        const qreal width = slider->property("availableWidth").toReal();
        return slider->mapToScene(QPointF(left + width * (value - 50) / 150, slider->height() / 2)).toPoint();
    };
    QTest::mouseClick(harness->window(), Qt::LeftButton, Qt::NoModifier, at(120));
    ASSERT_TRUE(harness->waitUntilOpen("restartDialog"));
    EXPECT_EQ(harness->find("scaleLabel")->property("text").toString(), "120%");
    ASSERT_TRUE(harness->click("restartDialogRestart"));
    ASSERT_TRUE(eventually([&] { return quit.count() == 1; }));
    EXPECT_TRUE(quit.at(0).at(0).toBool());
    EXPECT_EQ(app.settingsRepository->scale(), 100);
}

// Every page, in both palettes at the smallest and the largest scale: pictures in the build
// tree to look at, and no text cut, overlapping or off the window.
TEST_F(PagesTest, PicturesOfEveryPage) { pictureEveryPage(""); }

// The English texts of the program with their Russian translations, from the translation
// source kept in the tree: those that read differently in Russian.
QMap<QString, QString> translatedTexts() {
    QFile file(QString::fromStdString(tkxtest::sourceDir()) + "/translations/tkx_ru_RU.ts");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    QXmlStreamReader xml(&file);
    QMap<QString, QString> texts;
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("source")) source = xml.readElementText();
        if (xml.name() == QLatin1String("translation")) {
            const QString translation = xml.readElementText();
            if (!translation.isEmpty() && translation != source) texts.insert(source, translation);
        }
    }
    return texts;
}

// The English words of `source` (its placeholders and markup left out) found in `shown`.
QStringList englishIn(const QString& shown, const QString& source) {
    const QString plain = QTextDocumentFragment::fromHtml(source).toPlainText();
    QStringList found;
    const QStringList pieces = plain.split(QRegularExpression("%\\d+|\\n"), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const QString words = piece.trimmed();
        if (words.count(QRegularExpression("[A-Za-z]")) < 3) continue;
        // A lone word between placeholders ("and") is no sign of an untranslated text.
        if (pieces.size() > 1 && !words.contains(' ')) continue;
        const QRegularExpression whole("(^|\\W)" + QRegularExpression::escape(words) + "($|\\W)");
        if (whole.match(shown).hasMatch()) found << words;
    }
    return found;
}

// Switched to Russian while running, every page reads in Russian: no text of the program's
// own is still shown in English (the service's texts and the user's data may be), and the
// pictures show the Russian pages.
TEST_F(PagesTest, EveryPageInRussian) {
    const QMap<QString, QString> english = translatedTexts();
    ASSERT_GT(english.size(), 0);
    app.setLocale("ru_RU");
    pictureEveryPage("ru-", [&] {
        for (const QString& shown : harness->visibleTexts())
            for (auto it = english.cbegin(); it != english.cend(); ++it)
                for (const QString& words : englishIn(shown, it.key()))
                    ADD_FAILURE() << "still in English: \"" << words.toStdString() << "\" in \""
                                  << shown.left(80).toStdString() << "\"";
    });
    // And back, on the page shown.
    ASSERT_EQ(harness->currentPageName(), "AboutForm");
    EXPECT_FALSE(harness->visibleTexts().contains("About"));
    app.setLocale("en_US");
    EXPECT_TRUE(harness->visibleTexts().contains("About"));
}

}  // namespace
}  // namespace screenstest

// The pages in their window: main.qml from the resources with the test application object, the
// navigation signals, the pages driven by their objectNames, and pictures of every page in both
// palettes at the smallest and the largest scale, checked for texts cut, overlapping, off
// the window or reading under 4.5:1 as drawn, and hint icons under 3:1 as drawn.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <map>

#include "EnglishLeft.h"
#include "PageHarness.h"
#include "SampleData.h"
#include "ServiceTexts.h"
#include "TestApp.h"
#include "WebTestSupport.h"
#include "common/requests.h"
#include "common/requests_exception.h"
#include "desktop/WinSparkleUpdateManager.h"
#include "presenters/IReferralView.h"
#include "rx/rxqt.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestCa.h"
#include "views/AboutView.h"
#include "views/HomeView.h"
#include "views/LoginView.h"
#include "views/PromoCodesView.h"
#include "web/WebExecuter.h"
#include "winshim/registry.h"
#include "winshim/testing.h"
#include "winshim/testing/filedialog.h"
#include "winshim/testing/updater.h"

namespace screenstest {
namespace {

using namespace std::chrono_literals;

// The interface scales the preferences page offers: 90 % to 200 % shown, stored 20 lower.
constexpr double kSmallestScale = 0.7;
constexpr double kLargestScale = 1.8;
// Every scale the slider offers, in its steps of 10 %.
constexpr double kEveryScale[] = {0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8};

// The sign-in's answer at the device limit, with one other device signed in: "Office laptop".
LoginInfo atTheDeviceLimit(const std::string& deviceId) {
    LoginInfo info;
    ClientDevice device;
    device.id = deviceId;
    device.platform = "Windows";
    device.platform_code = "T_WIN";
    device.name = "Office laptop";
    info.clients = {device};
    info.max_logins_reached = true;
    return info;
}

// The preferences page's protocols: the automatic one, VexLink TLS Plus with one port and
// VexLink Random.
Config protocolsConfig() {
    Config config = sampleConfig();
    config.protocols = {1, 4, 3};
    config.presets = {{1, {ConnectionPreset{1, 4, ConnectionPreset::automaticPort, "tcp", ""}}},
                      {4, {ConnectionPreset{4, 4, 443, "tcp", ""}}},
                      {3, {ConnectionPreset{3, 3, 51820, "", ""}}}};
    return config;
}

class PagesTest : public ::testing::Test {
 protected:
    void SetUp() override {
        // The address the program pointed at the simulated service shows, not the build's
        // placeholder.
        app.supportAddress = "support@tkx.test";
        // Once the home page rests, the window's warm-up makes the support page as a preview,
        // which asks the service nothing but whose view is made with the web executer.
        app.executer =
            std::make_shared<WebExecuter>(webtest::testWebServices(app.settingsRepository, loop.observe_on_run_loop()));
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
    // The device-limit page with one device, whose "Disconnect" was pressed: the question opens.
    void askToDisconnectADevice() {
        emit app.gotoLoginPage();
        ASSERT_TRUE(eventually([this] { return loginView() != nullptr; }));
        loginView()->setDevices(atTheDeviceLimit("c0ffee42"));
        emit loginView()->gotoDevicesPage();
        ASSERT_NE(harness->waitFor("disconnect_c0ffee42"), nullptr);
        ASSERT_TRUE(harness->waitUntilStill());
        ASSERT_TRUE(harness->click("disconnect_c0ffee42"));
    }
    // The preferences page's view asks for the restart question, as it does when the scale was
    // moved; the page makes the question then.
    void askForARestart() {
        QObject* view = harness->currentPage()->findChild<QObject*>("preferencesView");
        ASSERT_NE(view, nullptr);
        QMetaObject::invokeMethod(view, "restartConfirmationRequested");
    }
    // Opens the drawer from the menu button and waits until it is all the way out: until then
    // a click can miss its rows.
    void openDrawer() {
        ASSERT_TRUE(harness->waitUntilClosed("drawer")) << "the drawer is still open";
        ASSERT_TRUE(harness->click("menuBurger"));
        ASSERT_TRUE(harness->waitUntilOpen("drawer"));
    }

    // The preferences page with the protocol chosen automatically (its name is ours, not a
    // brand's), scrolled to the protocol's row.
    void chooseTheAutomaticProtocol() {
        const Config config = protocolsConfig();
        app.settingsRepository->setSavedProtocol(config.presets.at(1).front());
        app.scriptedRepository->publishConfig(config);
        ASSERT_TRUE(eventually([this] {
            QQuickItem* ports = harness->find("portCombo");
            return ports && !ports->isEnabled();
        }));
        auto* flick = harness->find("preferencesScroll")->property("contentItem").value<QQuickItem*>();
        auto* content = flick->property("contentItem").value<QQuickItem*>();
        const qreal row = harness->find("protocolCombo")->mapToItem(content, QPointF(0, 0)).y();
        flick->setProperty("contentY",
                           std::min(row - 100, flick->property("contentHeight").toReal() - flick->height()));
    }

    struct State {
        QString name;
        std::function<void()> show;
        QStringList elidedOk;
        // False: `show` saves the picture of a window of its own; the page is not pictured.
        bool pictured = true;
    };
    // The pages one after the other, as a user reaches them: from the start over the sign-in
    // pages and the home page to every page of the drawer.
    std::vector<State> everyPage() {
        installApplications({L"Archive Manager", L"Browser With A Rather Long Name For Its Row", L"Chat", L"Editor"});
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
            // The longest notice: the route split under it and the route split's hint open under
            // that stay clear of the subscription.
            {"home-connection-lost",
             [this] {
                 app.vpn->setDaemonAvailable(true);
                 app.vpn->setKillSwitchBlockMissing(false);
                 app.vpn->setConnectionLoss(ConnectionLoss::ReconnectingTrafficHeld);
             },
             {}},
            {"drawer",
             [this] {
                 app.vpn->setConnectionLoss(ConnectionLoss::None);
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
                 const Config config = protocolsConfig();
                 app.settingsRepository->setSavedProtocol(config.presets.at(4).front());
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
            {"preferences-auto-protocol", [this] { chooseTheAutomaticProtocol(); }, {}},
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
                 // The service's answer, in the program's language as the service writes it.
                 view->showPromoMessage(websim::promoAnswer(websim::PromoAnswer::Used, app.appLocaleName()));
             },
             {}},
            // The web API failing: the same dialog, in the user's words.
            {"promo-failure",
             [this] {
                 for (QObject* dialog : harness->window()->findChildren<QObject*>("promoAnswer"))
                     QMetaObject::invokeMethod(dialog, "close");
                 ASSERT_TRUE(harness->waitUntilClosed("promoAnswer"));
                 app.scriptedRepository->promoFailure = std::make_exception_ptr(
                     requests::CurlException("Network error for URL: https://api.tkx.test/promo - Transferred a "
                                             "partial file"));
                 ASSERT_TRUE(harness->type("promoField", "SPRING7"));
                 ASSERT_TRUE(harness->click("promoApply"));
                 ASSERT_TRUE(harness->waitUntilOpen("promoAnswer"));
                 app.scriptedRepository->promoFailure = nullptr;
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
            {"about",
             [this] {
                 emit app.gotoAboutPage();
                 QQuickItem* mail = harness->waitFor("aboutMailTo");
                 ASSERT_NE(mail, nullptr);
                 EXPECT_TRUE(mail->property("text").toString().contains("support@tkx.test"));
             },
             {}},
        };
    }

    // Every page in both palettes at the smallest and the largest scale, saved as pictures
    // named <prefix><page>-<palette>-<scale>; `eachPage` checks what each shows.
    void pictureEveryPage(const QString& prefix, const std::function<void()>& eachPage = {}) {
        pictureStates(everyPage(), prefix, eachPage);
    }
    void pictureStates(const std::vector<State>& states, const QString& prefix,
                       const std::function<void()>& eachPage = {}) {
        for (const State& state : states) {
            SCOPED_TRACE(state.name.toStdString());
            state.show();
            ASSERT_TRUE(harness->waitUntilStill());
            if (!state.pictured) continue;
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

    // The popups, tooltips and windows a user opens over the pages, the keyboard's marks, and
    // the sign-in page after a sign-out, one after the other: each starts where the one before
    // left the window. `prefix` names the pictures of the windows of their own.
    std::vector<State> popupsAndWindows(const QString& prefix) {
        const auto openCombo = [this](const char* name) {
            ASSERT_TRUE(harness->waitUntilStill());
            QQuickItem* box = harness->find(name);
            ASSERT_NE(box, nullptr) << name;
            ASSERT_TRUE(harness->clickItem(box));
            auto* popup = box->property("popup").value<QObject*>();
            ASSERT_TRUE(eventually([popup] { return popup->property("opened").toBool(); })) << name;
        };
        const auto closePopups = [this] {
            for (QObject* popup : harness->window()->findChildren<QObject*>())
                if (popup->inherits("QQuickPopup") && !popup->inherits("QQuickToolTip"))
                    popup->setProperty("visible", false);
            ASSERT_TRUE(harness->waitUntilStill());
        };
        const auto scrollTo = [this](const char* name) {
            QQuickItem* item = harness->waitFor(name);
            ASSERT_NE(item, nullptr) << name;
            auto* flick = harness->find("preferencesScroll")->property("contentItem").value<QQuickItem*>();
            auto* content = flick->property("contentItem").value<QQuickItem*>();
            flick->setProperty("contentY", std::max(0.0, item->mapToItem(content, QPointF(0, 0)).y() - 200));
        };
        // A tooltip shown for a while stays for the pictures. (A list's rows are no children of
        // the window's objects: `under` is where to look.)
        const auto keepToolTip = [this](const char* name, QObject* under = nullptr) {
            QObject* tip = nullptr;
            ASSERT_TRUE(eventually([&] {
                for (QObject* t : (under ? under : harness->window())->findChildren<QObject*>(name))
                    if (t->property("opened").toBool()) tip = t;
                return tip != nullptr;
            })) << name;
            tip->setProperty("timeout", -1);
        };
        const auto tabTo = [this](const char* name) {
            for (int i = 0; i < 12; ++i) {
                QQuickItem* item = harness->find(name);
                if (item && item->hasActiveFocus()) return;
                ASSERT_TRUE(harness->pressKey(Qt::Key_Tab));
            }
            ADD_FAILURE() << "Tab never reached " << name;
        };
        return {
            {"preferences-theme-open",
             [=] {
                 Config config = sampleConfig();
                 config.protocols = {1, 4, 3};
                 ConnectionPreset tls{4, 4, 443, "tcp", ""};
                 config.presets = {{1, {ConnectionPreset{1, 4, ConnectionPreset::automaticPort, "tcp", ""}}},
                                   {4, {tls, ConnectionPreset{4, 4, 8443, "udp", ""}}},
                                   {3, {ConnectionPreset{3, 3, 51820, "", ""}}}};
                 app.settingsRepository->setSavedProtocol(tls);
                 app.scriptedRepository->publishConfig(config);
                 signIn();
                 emit app.gotoPreferencesPage();
                 ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
                 openCombo("themeCombo");
             },
             {}},
            {"preferences-port-open",
             [=] {
                 closePopups();
                 scrollTo("portCombo");
                 openCombo("portCombo");
             },
             {}},
            {"preferences-hint",
             [=] {
                 closePopups();
                 scrollTo("localNetworksSwitch");
                 harness->find("localNetworksSwitch")->setProperty("showHint", true);
             },
             {}},
            {"preferences-restart",
             [=] {
                 harness->find("localNetworksSwitch")->setProperty("showHint", false);
                 QObject* view = harness->currentPage()->findChild<QObject*>("preferencesView");
                 QMetaObject::invokeMethod(view, "scaleMoved", Q_ARG(double, 120));
                 QMetaObject::invokeMethod(view, "scaleReleased");
                 ASSERT_TRUE(harness->waitUntilOpen("restartDialog"));
             },
             {}},
            {"preferences-restart-keyboard", [=] { ASSERT_TRUE(harness->pressKey(Qt::Key_Tab)); }, {}},
            {"update-window",
             [=] {
                 ASSERT_TRUE(harness->pressKey(Qt::Key_Escape));
                 ASSERT_TRUE(harness->waitUntilClosed("restartDialog"));
                 scrollTo("checkForUpdates");
                 ASSERT_TRUE(harness->waitUntilStill());
                 pictureUpdateWindow(prefix + "update-window");
             },
             {},
             false},
            {"split-tunnel-mode-open",
             [=] {
                 app.settingsRepository->setSplitTunnelMode(1);
                 emit app.gotoSplitTunnelSettingsPage();
                 ASSERT_TRUE(harness->waitForPage("SplitTunnelSettingsPage"));
                 openCombo("splitTunnelModeCombo");
             },
             {"Browser With A Rather Long Name For Its Row"}},
            {"file-dialog",
             [=] {
                 closePopups();
                 pictureFileDialog(prefix + "file-dialog");
             },
             {},
             false},
            // The window takes the keyboard back from the closed file dialog when the system says
            // so: typed again until the field holds it all.
            {"split-tunnel-no-match",
             [=] {
                 ASSERT_TRUE(
                     tkxtest::spinUntil([=] { return harness->type("allowedSearch", "zzz"); }, PageHarness::kPatience));
             },
             {}},
            {"locations-no-match",
             [=] {
                 emit app.gotoLocationsPage();
                 ASSERT_TRUE(harness->waitForPage("LocationsForm"));
                 ASSERT_TRUE(harness->type("locationSearchField", "zz"));
             },
             {}},
            {"referral-copied",
             [=] {
                 AccountInfo referrer;
                 referrer.paid = true;
                 referrer.paid_till = 1893456000;
                 referrer.refcode = "ref-7Q2K9X";
                 app.scriptedRepository->publishAccount(referrer);
                 emit app.gotoReferralPage();
                 ASSERT_TRUE(harness->waitForPage("RefferalCodesPage"));
                 ASSERT_TRUE(harness->waitUntilStill());
                 ASSERT_TRUE(harness->click("referralCodeArea"));
                 keepToolTip("referralCopied");
             },
             {}},
            {"content-restriction-hint",
             [=] {
                 app.vpn->current = CONNECTED;
                 emit app.gotoPreferencesPage();
                 ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
                 emit app.gotoAdsTrackersMalvaresPage();
                 ASSERT_TRUE(harness->waitForPage("AdsTrackerMalvareSettings"));
                 QQuickItem* blockAds = harness->waitFor("blockAdsSwitch");
                 ASSERT_NE(blockAds, nullptr);
                 ASSERT_TRUE(harness->clickItem(blockAds->findChild<QQuickItem*>("switch")));
                 keepToolTip("reconnectHint");
             },
             {}},
            {"home-keyboard",
             [=] {
                 emit app.gotoMainPage();
                 ASSERT_TRUE(harness->waitForPage("HomeForm"));
                 ASSERT_TRUE(harness->waitUntilStill());
                 tabTo("subscriptionButton");
             },
             {}},
            {"logout-dialog-keyboard",
             [=] {
                 app.vpn->current = DISCONNECTED;
                 emit app.gotoMainPage();
                 ASSERT_TRUE(harness->waitForPage("HomeForm"));
                 app.disconnected = false;
                 QMetaObject::invokeMethod(harness->window(), "logout");
                 app.disconnected = true;
                 ASSERT_TRUE(harness->waitUntilOpen("logoutDialog"));
                 ASSERT_TRUE(harness->pressKey(Qt::Key_Tab));
             },
             {}},
            {"signed-out",
             [=] {
                 ASSERT_TRUE(harness->pressKey(Qt::Key_Escape));
                 ASSERT_TRUE(harness->waitUntilClosed("logoutDialog"));
                 ASSERT_TRUE(harness->click("menuBurger"));
                 ASSERT_TRUE(harness->waitUntilOpen("drawer"));
                 QSignalSpy logout(&app, &TestApp::logoutRequested);
                 ASSERT_TRUE(harness->click("drawerLogout"));
                 ASSERT_EQ(logout.count(), 1);
                 // The application's answer to a sign-out.
                 emit app.gotoLoginPage();
                 ASSERT_NE(harness->waitFor("loginEmailField"), nullptr);
             },
             {}},
            {"signed-out-keyboard", [=] { tabTo("loginButton"); }, {}},
            {"signed-out-address-kept",
             [=] {
                 ASSERT_TRUE(harness->type("loginEmailField", "another@tkx.test"));
                 ASSERT_TRUE(harness->click("signUpTab"));
                 ASSERT_NE(harness->waitFor("signUpEmailField"), nullptr);
                 ASSERT_TRUE(harness->waitUntilStill());
                 ASSERT_TRUE(harness->click("signInTab"));
                 ASSERT_NE(harness->waitFor("loginEmailField"), nullptr);
             },
             {}},
            {"devices-id-hint",
             [=] {
                 LoginInfo info;
                 ClientDevice a, b;
                 a.id = "c0ffee42-d00d";
                 a.platform = "Windows";
                 a.platform_code = "T_WIN";
                 a.name = "Office laptop";
                 a.last_activity = 1700000000;
                 b.id = "7f3a9e21";
                 b.platform = "Android";
                 b.platform_code = "T_ANDROID";
                 info.clients = {a, b};
                 info.max_logins_reached = true;
                 loginView()->setUserDevicesLink("https://account.tkx.test/devices");
                 loginView()->setDevices(info);
                 emit loginView()->gotoDevicesPage();
                 QQuickItem* hint = harness->waitFor("deviceIdHint");
                 ASSERT_NE(hint, nullptr);
                 ASSERT_TRUE(harness->waitUntilStill());
                 QTest::mouseMove(harness->window(), QPoint(1, 1));
                 QTest::mouseMove(harness->window(), hint->mapToScene(QPointF(6, 6)).toPoint());
                 keepToolTip("deviceIdToolTip", hint);
             },
             {}},
        };
    }

    // "Check for updates" on the preferences page, with an updater whose feed offers a newer
    // build: its window, pictured as <name>.png.
    void pictureUpdateWindow(const QString& name) {
        tkxtest::HttpsServer server;
        const std::string lang = app.appLocaleName();
        server.reply("GET", "/win/appcast_" + lang + ".xml",
                     {200,
                      {},
                      R"(<?xml version="1.0" encoding="utf-8"?><rss version="2.0" xmlns:feed="urn:example:feed">)"
                      R"(<channel><item><title>Build 4.2.7</title><feed:version>4.2.7</feed:version>)"
                      R"(<enclosure url="https://downloads.example/setup-4.2.7.exe" feed:os="windows" length="1" )"
                      R"(type="application/octet-stream"/></item></channel></rss>)",
                      "application/xml"});
        requests::setCaBundlePath(tkxtest::TestCa::instance().caBundlePath());
        WinSparkleUpdateManager updater(app.settingsRepository, [lang] { return lang; });
        updater.configure("TalvexVPN", "Talvex VPN", "4.1.24", server.baseUrl(), "4.1.24");
        app.updateCheck = [&updater] { updater.checkForUpdatesWithUi(); };
        EXPECT_TRUE(harness->click("checkForUpdates"));
        QWidget* shown = nullptr;
        EXPECT_TRUE(eventually([&] { return (shown = winshim::testing::updateWindow()) != nullptr; }));
        app.updateCheck = {};
        if (shown) {
            EXPECT_TRUE(shown->grab().save(QStringLiteral(TKX_SCREENS_PICTURES_DIR "/") + name + ".png"));
            shown->close();
        }
        updater.cleanup();
    }

    // "Select another app..." on the split-tunnel page opens the system's file dialog: pictured
    // as <name>.png once it shows, then cancelled.
    void pictureFileDialog(const QString& name) {
        winshim::testing::answerFileDialogs({});
        bool pictured = false;
        QTimer look;
        look.setInterval(100);
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog || !dialog->isVisible() || !dialog->windowHandle() || !dialog->windowHandle()->isExposed())
                    continue;
                look.stop();
                pictured = dialog->grab().save(QStringLiteral(TKX_SCREENS_PICTURES_DIR "/") + name + ".png");
                dialog->reject();
            }
        });
        look.start();
        // The dialog opens after the click has returned.
        EXPECT_TRUE(harness->click("allowedAddApp"));
        EXPECT_TRUE(tkxtest::spinUntil([&] { return pictured; }, PageHarness::kPatience));
        // Gone, and its answer handled, before the next state acts on the page.
        EXPECT_TRUE(tkxtest::spinUntil(
            [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (qobject_cast<QFileDialog*>(w) && w->isVisible()) return false;
                return true;
            },
            PageHarness::kPatience));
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
    const auto promoAnswer = [this](const char* viewName) {
        QObject* view = harness->currentPage()->findChild<QObject*>(viewName);
        ASSERT_NE(view, nullptr);
        dynamic_cast<IReferralView*>(view)->showPromoMessage("This promo code has already been used");
    };
    const auto devicePage = [this] { askToDisconnectADevice(); };
    // A note shown for a few seconds, left before they are over.
    const auto keepShowing = [this](const QString& note) {
        ASSERT_TRUE(harness->waitUntilOpen(note));
        for (QObject* popup : harness->currentPage()->findChildren<QObject*>(note)) popup->setProperty("timeout", -1);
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
             askForARestart();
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
        // The notes shown for a few seconds go with their page too.
        {"referral, copied",
         [&] {
             emit app.gotoReferralPage();
             ASSERT_TRUE(harness->waitForPage("RefferalCodesPage"));
             ASSERT_TRUE(harness->click("referralCodeArea"));
             keepShowing("referralCopied");
         },
         "referralCopied", [this] { emit app.gotoMainPage(); }, "HomeForm"},
        {"content restriction, reconnect",
         [&] {
             app.vpn->current = CONNECTED;
             emit app.gotoAdsTrackersMalvaresPage();
             ASSERT_TRUE(harness->waitForPage("AdsTrackerMalvareSettings"));
             QQuickItem* blockAds = harness->waitFor("blockAdsSwitch");
             ASSERT_NE(blockAds, nullptr);
             ASSERT_TRUE(harness->clickItem(blockAds->findChild<QQuickItem*>("switch")));
             app.vpn->current = DISCONNECTED;
             keepShowing("reconnectHint");
         },
         "reconnectHint", [this] { emit app.gotoMainPage(); }, "HomeForm"},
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

// The split-tunnel page's file dialog goes with its page, whatever takes the page away while it
// shows: going back, or a sign-out (the service's forced one included) that clears the stack.
// The program goes on, and its window takes the keyboard again.
TEST_F(PagesTest, TheFileDialogGoesWithItsPage) {
    winshim::testing::answerFileDialogs({});
    const struct {
        const char* name;
        std::function<void()> leave;
    } cases[] = {
        {"back", [this] { emit app.goBack(); }},
        {"signed out", [this] { emit app.gotoLoginPage(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signIn();
        app.settingsRepository->setSplitTunnelMode(1);
        emit app.gotoSplitTunnelSettingsPage();
        ASSERT_TRUE(harness->waitForPage("SplitTunnelSettingsPage"));
        ASSERT_NE(harness->waitFor("allowedAddApp"), nullptr);
        ASSERT_TRUE(harness->waitUntilStill());
        // The page is taken away while the dialog shows, from the event loop the dialog shows in.
        QPointer<QFileDialog> shown;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible() && !shown) {
                    shown = dialog;
                    look.stop();
                    c.leave();
                }
        });
        look.start(20);
        ASSERT_TRUE(harness->click("allowedAddApp"));
        ASSERT_TRUE(eventually([&] { return !look.isActive(); })) << "no file dialog";
        ASSERT_TRUE(eventually([&] { return harness->currentPageName() != "SplitTunnelSettingsPage"; }));
        EXPECT_TRUE(eventually([&] { return !shown; })) << "the dialog stayed";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(eventually([&] { return harness->window()->isActive(); })) << "the window has no keyboard";
    }
}

// Tab goes from control to control of a page, and the one it reaches is marked with an outline,
// a text field too (its cursor alone is a pixel wide).
TEST_F(PagesTest, TabMarksEveryControlItReaches) {
    const auto marked = [](QQuickItem* item) {
        bool shown = false;
        tkxtest::WindowDriver::visit(item, [&](QQuickItem* child) {
            shown = shown || (child->objectName() == "focusMark" && tkxtest::WindowDriver::visibleOnScreen(child));
        });
        return shown;
    };
    const auto tabThrough = [&](const char* page) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(harness->waitUntilStill());
        QList<QQuickItem*> reached;
        QStringList unmarked;
        for (int i = 0; i < 60; ++i) {
            ASSERT_TRUE(harness->pressKey(Qt::Key_Tab));
            QQuickItem* item = harness->window()->activeFocusItem();
            if (!item || !tkxtest::WindowDriver::visibleOnScreen(item)) continue;
            if (reached.contains(item)) break;  // round once
            reached << item;
            const QQuickItem* named = item;
            while (named->objectName().isEmpty() && named->parentItem()) named = named->parentItem();
            if (!marked(item)) unmarked << QString("%1 (%2)").arg(item->metaObject()->className(), named->objectName());
        }
        EXPECT_GT(reached.size(), 2);
        EXPECT_EQ(unmarked.join(", ").toStdString(), "") << "reached without a mark";
    };
    app.storedLogin = "";
    emit app.gotoLoginPage();
    ASSERT_NE(harness->waitFor("loginButton"), nullptr);
    tabThrough("sign-in");
    signIn();
    tabThrough("home");
    emit app.gotoPreferencesPage();
    ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
    tabThrough("preferences");
    app.settingsRepository->setSplitTunnelMode(1);
    emit app.gotoSplitTunnelSettingsPage();
    ASSERT_TRUE(harness->waitForPage("SplitTunnelSettingsPage"));
    tabThrough("split tunnel");
    emit app.gotoAboutPage();
    ASSERT_TRUE(harness->waitForPage("AboutForm"));
    tabThrough("about");
}

// Every hint is told to the keyboard as to the mouse: Tab onto the control a hint belongs to
// shows the hint, with the control's focus mark, and Tab on puts it away. (The home page's
// first-time hint is put away first: the one shown is the keyboard's.)
TEST_F(PagesTest, TabShowsEveryHintWithTheFocusMark) {
    struct Case {
        const char* control;  // the Tab stop, or the item holding it
        const char* holder;   // where the hint's tooltip is
        const char* tip;
    };
    const auto tipOpen = [this](const Case& c) {
        QQuickItem* holder = harness->find(c.holder);
        if (!holder) return false;
        for (QObject* tip : holder->findChildren<QObject*>(c.tip))
            if (tip->property("opened").toBool()) return true;
        return false;
    };
    const auto reached = [this](const Case& c) {
        QQuickItem* control = harness->find(c.control);
        QQuickItem* focused = harness->window()->activeFocusItem();
        return control && focused && (focused == control || control->isAncestorOf(focused));
    };
    const auto marked = [this](const Case& c) {
        bool shown = false;
        tkxtest::WindowDriver::visit(harness->find(c.control), [&](QQuickItem* child) {
            shown = shown || (child->objectName() == "focusMark" && tkxtest::WindowDriver::visibleOnScreen(child));
        });
        return shown;
    };
    const auto check = [&](const std::vector<Case>& cases) {
        ASSERT_TRUE(harness->waitUntilStill());
        QTest::mouseMove(harness->window(), QPoint(1, 1));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.control);
            EXPECT_FALSE(tipOpen(c)) << "shown before the keyboard came";
            for (int i = 0; i < 60 && !reached(c); ++i) ASSERT_TRUE(harness->pressKey(Qt::Key_Tab));
            ASSERT_TRUE(reached(c)) << "Tab never reached it";
            ASSERT_TRUE(harness->waitUntilStill());
            EXPECT_TRUE(eventually([&] { return tipOpen(c); })) << "no hint for the keyboard";
            EXPECT_TRUE(marked(c)) << "no focus mark";
            harness->grab(QString("keys-hint-%1").arg(c.control));
            ASSERT_TRUE(harness->pressKey(Qt::Key_Tab));
            EXPECT_TRUE(eventually([&] { return !tipOpen(c); })) << "the hint stayed after the keyboard left";
        }
    };
    signIn();
    ASSERT_NE(harness->waitFor("subnetSplitSwitch"), nullptr);
    harness->currentPage()->setProperty("showSubnetSplitTooltip", false);
    check({{"subnetSplitSwitch", "subnetSplitSwitch", "hintToolTip"}});

    emit app.gotoPreferencesPage();
    ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
    check({{"killSwitchSwitch", "killSwitchSwitch", "hintToolTip"},
           {"localNetworksSwitch", "localNetworksSwitch", "hintToolTip"},
           {"betaSwitch", "betaSwitch", "hintToolTip"}});

    emit app.gotoLoginPage();
    ASSERT_TRUE(eventually([this] { return loginView() != nullptr; }));
    loginView()->setDevices(atTheDeviceLimit("c0ffee42"));
    emit loginView()->gotoDevicesPage();
    ASSERT_NE(harness->waitFor("disconnect_c0ffee42"), nullptr);
    check({{"disconnect_c0ffee42", "deviceIdHint", "deviceIdToolTip"}});
}

// Every question of the pages is answered from the keyboard: Enter takes the default answer,
// Esc cancels (and only closes the dialog: the window's own Esc would go home).
TEST_F(PagesTest, TheDialogsOfThePagesAnswerTheKeyboard) {
    QSignalSpy logout(&app, &TestApp::logoutRequested);
    QSignalSpy quit(&app, &TestApp::appQuitRequested);
    const auto preferences = [this] {
        emit app.gotoPreferencesPage();
        ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
        ASSERT_NE(harness->waitFor("scaleSlider"), nullptr);
    };
    // The drawer's "Log Out" while a connection is up asks first.
    const auto askToLogOut = [this] {
        app.disconnected = false;
        QMetaObject::invokeMethod(harness->window(), "logout");
        app.disconnected = true;
    };
    const auto promoAnswer = [this](const char* viewName) {
        QObject* view = harness->currentPage()->findChild<QObject*>(viewName);
        ASSERT_NE(view, nullptr);
        dynamic_cast<IReferralView*>(view)->showPromoMessage("This promo code has already been used");
    };
    struct Case {
        const char* name;
        std::function<void()> open;
        QString dialog;
        Qt::Key key;
        std::function<bool()> answered;
        QString page = {};   // the page shown after the answer
        QString field = {};  // the field that had the keyboard before the question, if any
    };
    const std::vector<Case> cases = {
        {"log out, Enter",
         [&] {
             preferences();
             askToLogOut();
         },
         "logoutDialog", Qt::Key_Return, [&] { return logout.count() == 1; }, "PreferencesForm"},
        {"log out, Esc",
         [&] {
             preferences();
             askToLogOut();
         },
         "logoutDialog", Qt::Key_Escape, [&] { return logout.isEmpty(); }, "PreferencesForm"},
        {"restart, Esc",
         [&] {
             preferences();
             QQuickItem* slider = harness->find("scaleSlider");
             QMetaObject::invokeMethod(harness->currentPage()->findChild<QObject*>("preferencesView"), "scaleMoved",
                                       Q_ARG(double, 150));
             askForARestart();
             ASSERT_EQ(slider->property("value").toInt(), 150);
         },
         "restartDialog", Qt::Key_Escape,
         [&] { return harness->find("scaleSlider")->property("value").toInt() == 100 && quit.isEmpty(); },
         "PreferencesForm"},
        {"restart, Enter",
         [&] {
             preferences();
             QMetaObject::invokeMethod(harness->currentPage()->findChild<QObject*>("preferencesView"), "scaleMoved",
                                       Q_ARG(double, 150));
             askForARestart();
         },
         "restartDialog", Qt::Key_Return, [&] { return quit.count() == 1 && app.settingsRepository->scale() == 130; },
         "PreferencesForm"},
        {"promo answer, Enter",
         [&] {
             emit app.gotoPromoCodesPage();
             ASSERT_TRUE(harness->waitForPage("PromoCodesPage"));
             ASSERT_TRUE(harness->type("promoField", "WELCOME7"));
             promoAnswer("promoCodesView");
         },
         "promoAnswer", Qt::Key_Return, [] { return true; }, "PromoCodesPage", "promoField"},
        {"referral answer, Space",
         [&] {
             emit app.gotoReferralPage();
             ASSERT_TRUE(harness->waitForPage("RefferalCodesPage"));
             promoAnswer("referralView");
         },
         "referralAnswer", Qt::Key_Space, [] { return true; }, "RefferalCodesPage"},
        {"referral answer, Esc",
         [&] {
             emit app.gotoReferralPage();
             ASSERT_TRUE(harness->waitForPage("RefferalCodesPage"));
             promoAnswer("referralView");
         },
         "referralAnswer", Qt::Key_Escape, [] { return true; }, "RefferalCodesPage"},
    };
    signIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logout.clear();
        c.open();
        ASSERT_TRUE(harness->waitUntilOpen(c.dialog));
        ASSERT_TRUE(harness->pressKey(c.key));
        EXPECT_TRUE(harness->waitUntilClosed(c.dialog)) << "the key did not answer";
        EXPECT_TRUE(eventually(c.answered));
        ASSERT_TRUE(harness->waitUntilStill());
        EXPECT_EQ(harness->currentPageName(), c.page);
        // The keyboard is back on the page's field, where it was.
        if (!c.field.isEmpty()) {
            QQuickItem* field = harness->find(c.field);
            ASSERT_NE(field, nullptr);
            EXPECT_TRUE(field->hasActiveFocus()) << c.field.toStdString();
        }
        emit app.gotoMainPage();
        ASSERT_TRUE(harness->waitForPage("HomeForm"));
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
    const QString russian = QString::fromUtf8("Kill Switch не включился. Пробуем снова…");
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
    // Gone for moments so far (the service restarts): awaited, with no advice yet; the advice
    // after a long absence is the presenter's test's, on a clock of its own.
    const QString english = "The VPN service is not available. Waiting for it to start…";
    const QString russian = QString::fromUtf8("Служба VPN недоступна. Ждём её запуска…");
    const QString advice = "The VPN service is not available. Restart the computer or reinstall the program.";
    const QString killSwitch = "The kill switch could not be turned on. Retrying…";
    const auto shown = [this](const QString& text) { return harness->visibleTexts().contains(text); };

    app.vpn->setKillSwitchBlockMissing(true);
    app.vpn->setDaemonAvailable(false);
    ASSERT_TRUE(eventually([&] { return shown(english); }));
    EXPECT_FALSE(shown(killSwitch)) << "the missing service explains the missing block";
    EXPECT_FALSE(shown(advice));
    ASSERT_TRUE(harness->waitUntilStill());
    EXPECT_EQ(harness->layoutProblems(), QStringList());
    app.setLocale("ru_RU");
    EXPECT_TRUE(eventually([&] { return shown(russian); }));
    app.setLocale("en_US");
    ASSERT_TRUE(eventually([&] { return shown(english); }));

    app.vpn->setDaemonAvailable(true);
    EXPECT_TRUE(eventually([&] { return shown(killSwitch) && !shown(english); })) << "the service answers again";
}

// A row or a button under the pointer takes a colour of its own: its texts still read at 4.5:1
// as drawn there, in both palettes at every scale (the picture check's measure; a glyph's
// smoothing differs from one size to the next). Each is hovered where its own texts are, away
// from any button inside it.
TEST_F(PagesTest, TextsUnderThePointerReadAsDrawn) {
    struct Case {
        const char* name;  // the row or button the pointer is on
        double x;          // where on it, as a share of its width
    };
    const auto hover = [this](const std::vector<Case>& cases) {
        for (const double scale : kEveryScale)
            for (const bool dark : {false, true}) {
                harness->setScale(scale);
                harness->setDarkPalette(dark);
                for (const Case& c : cases) {
                    SCOPED_TRACE(QString("%1, %2 %, %3")
                                     .arg(c.name)
                                     .arg(scale * 100)
                                     .arg(dark ? "dark" : "light")
                                     .toStdString());
                    QTest::mouseMove(harness->window(), QPoint(1, 1));
                    QQuickItem* item = harness->waitFor(c.name);
                    ASSERT_NE(item, nullptr);
                    ASSERT_TRUE(harness->waitUntilStill());
                    QTest::mouseMove(harness->window(),
                                     item->mapToScene(QPointF(item->width() * c.x, item->height() / 2)).toPoint());
                    // A location row shows it in its colour (a hover handler of the list's).
                    ASSERT_TRUE(eventually([&] {
                        return item->property("hovered").toBool() ||
                               item->property("bgColor").value<QColor>() == harness->style()->locationBgHoverColor();
                    }));
                    ASSERT_TRUE(harness->waitUntilStill());
                    EXPECT_EQ(harness->layoutProblems().join("\n").toStdString(), "");
                }
            }
        harness->setScale(1.0);
        harness->setDarkPalette(false);
    };
    signIn();
    harness->currentPage()->setProperty("showSubnetSplitTooltip", false);
    hover({{"locationButton", 0.5}, {"subscriptionButton", 0.1}});
    emit app.gotoLocationsPage();
    ASSERT_TRUE(harness->waitForPage("LocationsForm"));
    hover({{"location_de", 0.5}, {"location_nl", 0.5}});
    emit app.gotoLoginPage();
    ASSERT_TRUE(eventually([this] { return loginView() != nullptr; }));
    LoginInfo info = atTheDeviceLimit("c0ffee42");
    ClientDevice phone;
    phone.id = "7f3a9e21";
    phone.platform = "Android";
    phone.platform_code = "T_ANDROID";
    info.clients.push_back(phone);
    loginView()->setDevices(info);
    emit loginView()->gotoDevicesPage();
    hover({{"device_c0ffee42", 0.3}, {"device_7f3a9e21", 0.3}, {"disconnect_7f3a9e21", 0.5}});
}

// The route split's hint, open under its switch, covers no other control of the home page nor
// any of its texts, its shadow included: with no notice and with each notice under the
// connection's state (which pushes the route split down), in both languages and palettes, at
// the smallest, the default and the largest scale.
TEST_F(PagesTest, TheRouteHintCoversNothingElse) {
    struct Notice {
        const char* name;
        std::function<void()> show;
    };
    const std::vector<Notice> notices = {
        {"no notice", [] {}},
        {"the service missing", [this] { app.vpn->setDaemonAvailable(false); }},
        {"the kill switch missing", [this] { app.vpn->setKillSwitchBlockMissing(true); }},
        {"the connection lost", [this] { app.vpn->setConnectionLoss(ConnectionLoss::ReconnectingTrafficHeld); }},
    };
    const auto clear = [this] {
        app.vpn->setDaemonAvailable(true);
        app.vpn->setKillSwitchBlockMissing(false);
        app.vpn->setConnectionLoss(ConnectionLoss::None);
    };
    // What the hint keeps clear of: every control and text of the page outside the route split's
    // own box, as the window shows them.
    const auto others = [this] {
        std::vector<std::pair<QString, QRectF>> shown;
        QQuickItem* box = harness->find("subnetSplitBox");
        tkxtest::WindowDriver::visit(harness->currentPage(), [&](QQuickItem* item) {
            if (!tkxtest::WindowDriver::visibleOnScreen(item) || (box && (item == box || box->isAncestorOf(item))))
                return;
            const bool control = item->activeFocusOnTab() || item->inherits("QQuickAbstractButton");
            const bool text = item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty();
            if (!control && !text) return;
            QRectF rect = item->mapRectToScene(item->boundingRect());
            if (text)
                rect = item->mapRectToScene(QRectF((item->width() - item->property("contentWidth").toReal()) / 2, 0,
                                                   item->property("contentWidth").toReal(), item->height()));
            const QQuickItem* named = item;
            while (named->objectName().isEmpty() && named->parentItem()) named = named->parentItem();
            shown.push_back({text ? item->property("text").toString().left(30) : named->objectName(), rect});
        });
        return shown;
    };
    signIn();
    ASSERT_NE(harness->waitFor("subnetSplitSwitch"), nullptr);
    for (const char* locale : {"en_US", "ru_RU"}) {
        app.setLocale(locale);
        for (const Notice& notice : notices) {
            clear();
            notice.show();
            for (const double scale : {kSmallestScale, 1.0, kLargestScale}) {
                harness->setScale(scale);
                for (const bool dark : {false, true}) {
                    SCOPED_TRACE(QString("%1, %2, %3 %, %4")
                                     .arg(locale, notice.name)
                                     .arg(scale * 100)
                                     .arg(dark ? "dark" : "light")
                                     .toStdString());
                    harness->setDarkPalette(dark);
                    harness->currentPage()->setProperty("showSubnetSplitTooltip", true);
                    QObject* tip = harness->find("subnetSplitSwitch")->findChild<QObject*>("hintToolTip");
                    ASSERT_NE(tip, nullptr);
                    ASSERT_TRUE(eventually([&] { return tip->property("opened").toBool(); }));
                    ASSERT_TRUE(harness->waitUntilStill());
                    QQuickItem* plate = tip->property("contentItem").value<QQuickItem*>()->parentItem();
                    const QRectF open = plate->mapRectToScene(plate->boundingRect());
                    const QRectF shadow = PageHarness::coverOf(tip);
                    QStringList covered;
                    for (const auto& [name, rect] : others())
                        if (shadow.intersects(rect))
                            covered
                                << QString("%1 (%2 px)").arg(name).arg(shadow.intersected(rect).height(), 0, 'f', 1);
                    EXPECT_EQ(covered.join(", ").toStdString(), "") << "covered by the hint or its shadow";
                    EXPECT_TRUE(QRectF(QPointF(), harness->window()->size()).contains(open)) << "off the window";
                    if (scale == kSmallestScale)
                        harness->grab(QString("home-route-hint-%1-%2-%3")
                                          .arg(locale)
                                          .arg(&notice - notices.data())
                                          .arg(dark ? "dark" : "light"));
                    harness->currentPage()->setProperty("showSubnetSplitTooltip", false);
                    ASSERT_TRUE(eventually([&] { return !tip->property("visible").toBool(); }));
                }
            }
        }
    }
    clear();
    harness->setScale(1.0);
    app.setLocale("en_US");
}

// In Russian the buttons of a question name what they do: «Выйти» signs out, «Отключить» signs a
// device out, each beside «Отмена».
TEST_F(PagesTest, TheButtonsOfAQuestionSayWhatTheyDo) {
    app.setLocale("ru_RU");
    struct English {
        TestApp& app;
        ~English() { app.setLocale("en_US"); }
    } english{app};
    const auto buttonText = [this](const char* name) {
        QQuickItem* button = harness->find(name);
        return button ? button->property("text").toString() : QString("<none>");
    };
    signIn();
    app.disconnected = false;
    QMetaObject::invokeMethod(harness->window(), "logout");
    app.disconnected = true;
    ASSERT_TRUE(harness->waitUntilOpen("logoutDialog"));
    EXPECT_EQ(buttonText("logoutDialogOk"), QString::fromUtf8("Выйти"));
    EXPECT_EQ(buttonText("logoutDialogCancel"), QString::fromUtf8("Отмена"));
    ASSERT_TRUE(harness->click("logoutDialogCancel"));
    ASSERT_TRUE(harness->waitUntilClosed("logoutDialog"));

    askToDisconnectADevice();
    ASSERT_TRUE(harness->waitUntilOpen("disconnectDeviceDialog"));
    EXPECT_EQ(buttonText("disconnectDeviceOk"), QString::fromUtf8("Отключить"));
    EXPECT_EQ(buttonText("disconnectDeviceCancel"), QString::fromUtf8("Отмена"));
    ASSERT_TRUE(harness->click("disconnectDeviceCancel"));
    ASSERT_TRUE(harness->waitUntilClosed("disconnectDeviceDialog"));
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

// "Select another app..." is underlined only under the pointer: also when its list was hidden
// and shown again (a mode chosen) while the mode's list lay over it, the pointer on both, and
// the pointer left before that list closed.
TEST_F(PagesTest, TheAddLinkIsUnderlinedOnlyUnderThePointer) {
    harness->setScale(0.8);  // the program's default: there the mode's list reaches down over the link
    signIn();
    app.settingsRepository->setSplitTunnelMode(1);
    emit app.gotoSplitTunnelSettingsPage();
    ASSERT_TRUE(harness->waitForPage("SplitTunnelSettingsPage"));
    ASSERT_NE(harness->waitFor("allowedAddApp"), nullptr);
    ASSERT_TRUE(harness->waitUntilStill());
    const auto underlined = [this] {
        QStringList shown;
        for (const char* name : {"allowedAddApp", "excludedAddApp"})
            if (QQuickItem* link = harness->find(name))
                if (QQuickItem* line = link->findChild<QQuickItem*>("addAppUnderline"); line && line->isVisible())
                    shown << name;
        return shown;
    };
    QQuickItem* link = harness->find("allowedAddApp");
    const QRectF linkRect = link->mapRectToScene(link->boundingRect());
    QTest::mouseMove(harness->window(), linkRect.center().toPoint());
    ASSERT_TRUE(eventually([&] { return underlined() == QStringList{"allowedAddApp"}; }));

    auto* popup = harness->find("splitTunnelModeCombo")->property("popup").value<QObject*>();
    QMetaObject::invokeMethod(popup, "open");
    ASSERT_TRUE(eventually([&] { return popup->property("opened").toBool(); }));
    auto* shownPopup = popup->property("contentItem").value<QQuickItem*>()->parentItem();
    const QRectF popupRect = shownPopup->mapRectToScene(shownPopup->boundingRect());
    const QRectF both = popupRect.intersected(linkRect);
    ASSERT_FALSE(both.isEmpty()) << "the mode's list lies over the link";
    QTest::mouseMove(harness->window(), both.center().toPoint());
    ASSERT_TRUE(harness->waitUntilStill());
    // A mode chosen and the first again: the link's list hides and shows under the list.
    QObject* view = harness->currentPage()->findChild<QObject*>("splitTunnelView");
    view->setProperty("modeIndex", 2);
    ASSERT_TRUE(harness->waitUntilStill());
    view->setProperty("modeIndex", 1);
    ASSERT_TRUE(harness->waitUntilStill());
    // The pointer leaves the link inside the mode's list, which then closes.
    QTest::mouseMove(harness->window(), QPointF(popupRect.right() - 4, popupRect.top() + 4).toPoint());
    ASSERT_TRUE(harness->waitUntilStill());
    QMetaObject::invokeMethod(popup, "close");
    ASSERT_TRUE(eventually([&] { return !popup->property("visible").toBool(); }));
    ASSERT_TRUE(harness->waitUntilStill());
    EXPECT_TRUE(eventually([&] { return underlined().isEmpty(); })) << underlined().join(",").toStdString();

    // And under the pointer again.
    QTest::mouseMove(harness->window(), linkRect.center().toPoint());
    EXPECT_TRUE(eventually([&] { return underlined() == QStringList{"allowedAddApp"}; }));
}

// Back from one of its sub-pages, the preferences page shows the rows the user left it at.
TEST_F(PagesTest, ThePreferencesComeBackWhereTheyWereLeft) {
    signIn();
    emit app.gotoPreferencesPage();
    ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
    for (const auto& [row, back] : {std::pair{"splitTunnelRow", "splitTunnelBackButton"},
                                    std::pair{"contentRestrictionsRow", "contentBackButton"}}) {
        SCOPED_TRACE(row);
        QQuickItem* item = harness->waitFor(row);
        ASSERT_NE(item, nullptr);
        auto* flick = harness->find("preferencesScroll")->property("contentItem").value<QQuickItem*>();
        auto* content = flick->property("contentItem").value<QQuickItem*>();
        const qreal y = std::round(item->mapToItem(content, QPointF(0, 0)).y() - 150);
        ASSERT_GT(y, 0);
        flick->setProperty("contentY", y);
        ASSERT_TRUE(harness->waitUntilStill());
        ASSERT_TRUE(harness->clickItem(item));
        ASSERT_NE(harness->waitFor(back), nullptr);
        ASSERT_TRUE(harness->waitUntilStill());
        ASSERT_TRUE(harness->click(back));
        ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
        ASSERT_TRUE(harness->waitUntilStill());
        EXPECT_EQ(flick->property("contentY").toReal(), y);
    }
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

// The address typed on the sign-in form stays with it while the user looks at the sign-up tab
// or the recovery and comes back, and the recovery starts with it.
TEST_F(PagesTest, TheRecoveryFormStartsWithTheAddressTheSignInFormShowed) {
    app.storedLogin = "";
    emit app.gotoLoginPage();
    ASSERT_NE(harness->waitFor("loginEmailField"), nullptr);
    ASSERT_TRUE(harness->waitUntilStill());
    ASSERT_TRUE(harness->type("loginEmailField", "typed@tkx.test"));
    const auto signInShows = [this](const QString& address) {
        QQuickItem* field = harness->waitFor("loginEmailField");
        EXPECT_TRUE(harness->waitUntilStill());
        return field && field->property("text").toString() == address;
    };
    ASSERT_TRUE(harness->click("signUpTab"));
    ASSERT_NE(harness->waitFor("signUpEmailField"), nullptr);
    ASSERT_TRUE(harness->waitUntilStill());
    ASSERT_TRUE(harness->click("signInTab"));
    EXPECT_TRUE(signInShows("typed@tkx.test")) << "back from the sign-up tab";

    ASSERT_TRUE(harness->click("passwordRecoveryButton"));
    QQuickItem* field = harness->waitFor("recoveryEmailField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), "typed@tkx.test");
    ASSERT_TRUE(harness->waitUntilStill());
    ASSERT_TRUE(harness->click("recoveryBackButton"));
    EXPECT_TRUE(signInShows("typed@tkx.test")) << "back from the recovery";
}

// The sign-up form's legal links stand out from the quiet text around them, in both palettes:
// a colour of their own, and underlined.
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
        EXPECT_TRUE(terms->property("text").toString().contains("color:" + link.name() + "; text-decoration:underline"))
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

// A tooltip leaves what it explains in view at every scale: the referral page's "copied" note
// covers neither the code nor the page's texts, the device ID's hint not the ID.
TEST_F(PagesTest, TooltipsLeaveWhatTheyExplainInView) {
    const auto shownRect = [](QObject* popup) {
        QQuickItem* item = popup->property("contentItem").value<QQuickItem*>()->parentItem();
        return item->mapRectToScene(item->boundingRect());
    };
    const auto textRect = [](QQuickItem* text) {
        return text->mapRectToScene(
            QRectF(0, 0, text->property("contentWidth").toReal(), text->property("contentHeight").toReal()));
    };
    AccountInfo referrer;
    referrer.paid = true;
    referrer.refcode = "ref-7Q2K9X";
    app.scriptedRepository->publishAccount(referrer);
    signIn();
    for (const double scale : {kSmallestScale, 1.0, kLargestScale}) {
        SCOPED_TRACE(scale);
        harness->setScale(scale);
        emit app.gotoReferralPage();
        ASSERT_TRUE(harness->waitForPage("RefferalCodesPage"));
        ASSERT_TRUE(eventually([&] { return harness->find("referralCode")->property("text") == "ref-7Q2K9X"; }));
        ASSERT_TRUE(harness->waitUntilStill());
        ASSERT_TRUE(harness->click("referralCodeArea"));
        QObject* note = harness->currentPage()->findChild<QObject*>("referralCopied");
        ASSERT_NE(note, nullptr);
        ASSERT_TRUE(eventually([&] { return note->property("opened").toBool(); }));
        const QRectF noteRect = shownRect(note);
        QStringList covered;
        tkxtest::WindowDriver::visit(harness->currentPage(), [&](QQuickItem* item) {
            if (item->inherits("QQuickText") && tkxtest::WindowDriver::visibleOnScreen(item) &&
                !item->property("text").toString().isEmpty() && textRect(item).intersects(noteRect))
                covered << item->property("text").toString().left(30);
        });
        EXPECT_EQ(covered.join(" | ").toStdString(), "") << "covered by the note";
        EXPECT_TRUE(QRectF(QPointF(), harness->window()->size()).contains(noteRect));
        emit app.gotoMainPage();
        ASSERT_TRUE(harness->waitForPage("HomeForm"));
    }

    emit app.gotoLoginPage();
    ASSERT_TRUE(eventually([this] { return loginView() != nullptr; }));
    LoginInfo info = atTheDeviceLimit("c0ffee42-d00d");
    info.clients.front().last_activity = 1700000000;
    loginView()->setDevices(info);
    emit loginView()->gotoDevicesPage();
    for (const double scale : {kSmallestScale, 1.0, kLargestScale}) {
        SCOPED_TRACE(scale);
        harness->setScale(scale);
        QQuickItem* hint = harness->waitFor("deviceIdHint");
        ASSERT_NE(hint, nullptr);
        ASSERT_TRUE(harness->waitUntilStill());
        QTest::mouseMove(harness->window(), QPoint(1, 1));
        QTest::mouseMove(harness->window(), hint->mapToScene(QPointF(6, 6)).toPoint());
        QObject* tip = hint->findChild<QObject*>("deviceIdToolTip");
        ASSERT_NE(tip, nullptr);
        ASSERT_TRUE(eventually([&] { return tip->property("opened").toBool(); }));
        EXPECT_FALSE(shownRect(tip).intersects(textRect(harness->find("deviceId"))));
        EXPECT_FALSE(shownRect(tip).intersects(hint->mapRectToScene(hint->boundingRect())));
        QMetaObject::invokeMethod(tip, "close");
        ASSERT_TRUE(eventually([&] { return !tip->property("visible").toBool(); }));
    }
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
    // Not below 90 %: smaller, the pages' texts no longer read.
    EXPECT_EQ(slider->property("from").toInt(), 90);
    EXPECT_EQ(slider->property("to").toInt(), 200);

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
        const qreal from = slider->property("from").toReal(), to = slider->property("to").toReal();
        return slider->mapToScene(QPointF(left + width * (value - from) / (to - from), slider->height() / 2)).toPoint();
    };
    QTest::mouseClick(harness->window(), Qt::LeftButton, Qt::NoModifier, at(120));
    ASSERT_TRUE(harness->waitUntilOpen("restartDialog"));
    EXPECT_EQ(harness->find("scaleLabel")->property("text").toString(), "120%");
    ASSERT_TRUE(harness->click("restartDialogRestart"));
    ASSERT_TRUE(eventually([&] { return quit.count() == 1; }));
    EXPECT_TRUE(quit.at(0).at(0).toBool());
    EXPECT_EQ(app.settingsRepository->scale(), 100);

    // From the keyboard: the arrows only move it, all the way; Return asks, once, and a cancel
    // puts it back. Moved and left with Tab, it asks once too.
    QObject* view = harness->currentPage()->findChild<QObject*>("preferencesView");
    ASSERT_NE(view, nullptr);
    QSignalSpy asked(view, SIGNAL(restartConfirmationRequested()));
    const auto restartDialogShown = [this] {
        for (QObject* popup : harness->window()->findChildren<QObject*>("restartDialog"))
            if (popup->property("visible").toBool()) return true;
        return false;
    };
    slider->forceActiveFocus(Qt::TabFocusReason);
    for (int step = 0; step < 8; ++step) ASSERT_TRUE(harness->pressKey(Qt::Key_Right));
    ASSERT_TRUE(harness->waitUntilStill());
    EXPECT_EQ(harness->find("scaleLabel")->property("text").toString(), "200%");
    EXPECT_EQ(asked.count(), 0) << "an arrow asked for a restart";
    EXPECT_FALSE(restartDialogShown());
    ASSERT_TRUE(harness->pressKey(Qt::Key_Return));
    ASSERT_TRUE(harness->waitUntilOpen("restartDialog"));
    EXPECT_EQ(asked.count(), 1);
    ASSERT_TRUE(harness->pressKey(Qt::Key_Escape));
    ASSERT_TRUE(harness->waitUntilClosed("restartDialog"));
    EXPECT_EQ(slider->property("value").toInt(), 120);
    EXPECT_TRUE(slider->hasActiveFocus()) << "the keyboard is not given back to the slider";
    ASSERT_TRUE(harness->pressKey(Qt::Key_Left));
    ASSERT_TRUE(harness->pressKey(Qt::Key_Tab));
    ASSERT_TRUE(harness->waitUntilOpen("restartDialog"));
    EXPECT_EQ(harness->find("scaleLabel")->property("text").toString(), "110%");
    EXPECT_EQ(asked.count(), 2);
    ASSERT_TRUE(harness->pressKey(Qt::Key_Escape));
    ASSERT_TRUE(harness->waitUntilClosed("restartDialog"));
    EXPECT_EQ(slider->property("value").toInt(), 120);
    EXPECT_EQ(asked.count(), 2);

    // Russian sets the percent sign apart from the number, on the same line. The default
    // switch says what it sets: the scale it stands for, written as the slider writes it.
    const auto switchText = [this] { return harness->find("defaultScaleSwitch")->property("text").toString(); };
    EXPECT_TRUE(switchText().endsWith("(100%)")) << switchText().toStdString();
    app.setLocale("ru_RU");
    EXPECT_EQ(harness->find("scaleLabel")->property("text").toString(), QString::fromUtf8("120\u00a0%"));
    EXPECT_TRUE(switchText().endsWith(QString::fromUtf8("(100\u00a0%)"))) << switchText().toStdString();
    app.setLocale("en_US");
}

// What the contrast test holds the palette to, as the window draws it: the scale slider's track
// not filled and a dialog's edge and the dim over the page under it come from the palette (the
// style's own are the accent faded, and a dim a dark dialog barely stands out from).
TEST_F(PagesTest, TheSlidersTrackAndADialogsEdgeAndDimAreThePalettes) {
    app.settingsRepository->setScale(80);  // shown as 100: the track mostly not filled
    signIn();
    emit app.gotoPreferencesPage();
    ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
    QQuickItem* slider = harness->waitFor("scaleSlider");
    ASSERT_NE(slider, nullptr);
    auto* track = slider->property("background").value<QQuickItem*>();
    ASSERT_NE(track, nullptr);
    QObject* view = harness->currentPage()->findChild<QObject*>("preferencesView");
    const auto pixel = [](const QImage& shot, QPointF at) {
        return shot.pixelColor(int(std::floor(at.x())), int(std::floor(at.y())));
    };
    const auto near = [](const QColor& shown, const QColor& meant) {
        return std::abs(shown.red() - meant.red()) <= 2 && std::abs(shown.green() - meant.green()) <= 2 &&
               std::abs(shown.blue() - meant.blue()) <= 2;
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        harness->setDarkPalette(dark);
        const StyleScheme& style = *harness->style();
        QImage shot = harness->window()->grabWindow();
        const QPointF unfilled = track->mapToScene(QPointF(track->width() * 0.9, track->height() / 2));
        EXPECT_TRUE(near(pixel(shot, unfilled), style.sliderBackgroundColor()))
            << pixel(shot, unfilled).name().toStdString();
        const QPointF filled = track->mapToScene(QPointF(2, track->height() / 2));
        EXPECT_TRUE(near(pixel(shot, filled), style.switchEnabledCheckedColor()))
            << pixel(shot, filled).name().toStdString();

        const QColor header = pixel(shot, QPointF(harness->window()->width() - 3, 3));
        ASSERT_TRUE(near(header, style.toolBarColor())) << header.name().toStdString();
        QMetaObject::invokeMethod(view, "scaleMoved", Q_ARG(double, 120));
        QMetaObject::invokeMethod(view, "scaleReleased");
        ASSERT_TRUE(harness->waitUntilOpen("restartDialog"));
        ASSERT_TRUE(harness->waitUntilStill());
        shot = harness->window()->grabWindow();
        const QColor dim = style.dialogDimColor();
        const double a = dim.alphaF();
        const QColor dimmed =
            QColor::fromRgbF(a * dim.redF() + (1 - a) * header.redF(), a * dim.greenF() + (1 - a) * header.greenF(),
                             a * dim.blueF() + (1 - a) * header.blueF());
        const QColor shownDimmed = pixel(shot, QPointF(harness->window()->width() - 3, 3));
        EXPECT_TRUE(near(shownDimmed, dimmed))
            << shownDimmed.name().toStdString() << " for " << dimmed.name().toStdString();
        // Made when first asked for.
        auto* dialog = harness->window()->findChild<QObject*>("restartDialog");
        ASSERT_NE(dialog, nullptr);
        auto* box = dialog->property("background").value<QQuickItem*>();
        ASSERT_NE(box, nullptr);
        const QPointF edge = box->mapToScene(QPointF(0.5, box->height() / 2));
        EXPECT_TRUE(near(pixel(shot, edge), style.dialogBorderColor())) << pixel(shot, edge).name().toStdString();
        ASSERT_TRUE(harness->click("restartDialogCancel"));
        ASSERT_TRUE(harness->waitUntilClosed("restartDialog"));
    }
}

// A list with nothing to show says why: a search that finds no location or application, a
// computer with no application to list.
TEST_F(PagesTest, AnEmptyListSaysWhy) {
    signIn();
    const auto says = [this](const QString& name) {
        QQuickItem* note = harness->find(name);
        return note ? note->property("text").toString() : QString();
    };
    emit app.gotoLocationsPage();
    ASSERT_TRUE(harness->waitForPage("LocationsForm"));
    ASSERT_NE(harness->waitFor("location_nl"), nullptr);
    ASSERT_TRUE(harness->type("locationSearchField", "zz"));
    EXPECT_TRUE(eventually([&] { return says("locationsNoMatch") == "No location matches your search."; }));
    ASSERT_TRUE(harness->type("locationSearchField", "ne"));
    EXPECT_NE(harness->waitFor("location_nl"), nullptr);
    EXPECT_EQ(harness->find("locationsNoMatch"), nullptr);

    winshim::testing::resetRegistry();
    app.settingsRepository->setSplitTunnelMode(1);
    emit app.gotoSplitTunnelSettingsPage();
    ASSERT_TRUE(harness->waitForPage("SplitTunnelSettingsPage"));
    EXPECT_EQ(says("allowedAppsEmpty"), "No applications found. Choose one with the link above.");
    emit app.gotoMainPage();
    ASSERT_TRUE(harness->waitForPage("HomeForm"));

    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\1";
    winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, key, L"DisplayName", winshim::registry::Value::sz(L"Editor"),
                                       winshim::testing::RegView::Wow64);
    winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, key, L"InstallLocation",
                                       winshim::registry::Value::sz(L"C:\\Apps\\1"), winshim::testing::RegView::Wow64);
    emit app.gotoSplitTunnelSettingsPage();
    ASSERT_TRUE(harness->waitForPage("SplitTunnelSettingsPage"));
    ASSERT_NE(harness->waitFor("allowedApp_0"), nullptr);
    EXPECT_EQ(harness->find("allowedAppsEmpty"), nullptr);
    ASSERT_TRUE(harness->type("allowedSearch", "zz"));
    EXPECT_TRUE(eventually([&] { return says("allowedAppsEmpty") == "No application matches your search."; }));
    ASSERT_TRUE(harness->type("allowedSearch", ""));
    EXPECT_NE(harness->waitFor("allowedApp_0"), nullptr);
    EXPECT_EQ(harness->find("allowedAppsEmpty"), nullptr);
}

// Every page, in both palettes at the smallest and the largest scale: pictures in the build
// tree to look at, and no text cut, overlapping or off the window.
TEST_F(PagesTest, PicturesOfEveryPage) {
    app.scriptedRepository->useServiceTexts("en");
    pictureEveryPage("");
}

// The popups, tooltips and windows over the pages, the keyboard's marks and the pages after a
// sign-out, pictured as the pages are.
TEST_F(PagesTest, PicturesOfPopupsAndWindows) {
    app.scriptedRepository->useServiceTexts("en");
    pictureStates(popupsAndWindows(""), "");
}

// Switched to Russian while running, every page reads in Russian: no text of the program's
// own is still shown in English (the user's data may be), and the pictures show the Russian
// pages with the service's Russian texts, so that English of the program's own stands out. A
// page open during the switch follows it as well.
TEST_F(PagesTest, EveryPageInRussian) {
    app.scriptedRepository->useServiceTexts("ru");
    app.setLocale("ru_RU");
    pictureEveryPage("ru-", [&] {
        for (const QString& found : englishLeftIn(harness->visibleTexts())) ADD_FAILURE() << found.toStdString();
    });
    // And back, on the page shown.
    ASSERT_EQ(harness->currentPageName(), "AboutForm");
    EXPECT_FALSE(harness->visibleTexts().contains("About"));
    app.setLocale("en_US");
    EXPECT_TRUE(harness->visibleTexts().contains("About"));

    // A page open while the language changes follows it, its lists too: the preferences with the
    // protocol and the port chosen automatically.
    emit app.gotoPreferencesPage();
    ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
    chooseTheAutomaticProtocol();
    ASSERT_TRUE(harness->waitUntilStill());
    ASSERT_TRUE(harness->visibleTexts().contains("Auto"));
    app.setLocale("ru_RU");
    ASSERT_TRUE(harness->waitUntilStill());
    for (const QString& found : englishLeftIn(harness->visibleTexts()))
        ADD_FAILURE() << "switched on the page: " << found.toStdString();
    EXPECT_FALSE(harness->grab("ru-preferences-switched-on-the-page").isNull());
    app.setLocale("en_US");
    ASSERT_TRUE(harness->waitUntilStill());
    EXPECT_TRUE(harness->visibleTexts().contains("Auto"));
}

// The same in Russian: no text of the program's own in English there either.
TEST_F(PagesTest, PopupsAndWindowsInRussian) {
    app.scriptedRepository->useServiceTexts("ru");
    app.setLocale("ru_RU");
    pictureStates(popupsAndWindows("ru-"), "ru-", [&] {
        for (const QString& found : englishLeftIn(harness->visibleTexts())) ADD_FAILURE() << found.toStdString();
    });
}

}  // namespace
}  // namespace screenstest

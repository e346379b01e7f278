// The application object built as the program builds it, against the simulators: its services
// and their links, the main window, the QML interface, the theme, the error funnel, a whole
// session (sign-in, the receiver over its authenticated link, push events, the updater,
// sign-out), a forced sign-out, the payment link and quitting with a restart.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QQmlProperty>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QUrlQuery>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include "ApplicationHarness.h"
#include "ProgramUnderTest.h"
#include "app/AppServices.h"
#include "app/SubscriptionUrl.h"
#include "common/log_secrets.h"
#include "desktop/AbstractUpdateManager.h"
#include "desktop/Autostart.h"
#include "desktop/TrayIcon.h"
#include "program/AppPaths.h"
#include "pushbridge/FirebaseImpl.h"
#include "repository/AccountInfo.h"
#include "repository/LogoutException.h"
#include "repository/WebLoginRepository.h"
#include "settings/ISettingsRepository.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"
#include "testsupport/WindowDriver.h"
#include "ui/StyleScheme.h"
#include "views/HomeView.h"
#include "vpn/control/VpnController.h"
#include "web/WebExecuter.h"
#include "winshim/lasterror.h"
#include "winshim/registry.h"
#include "winshim/support/icons_qt.h"
#include "winshim/testing.h"
#include "winshim/testing/toast.h"
#include "winshim/testing/tray.h"
#include "winshim/testing/updater.h"

using namespace std::chrono_literals;

namespace {

TKXApplication& app() { return apptest::application(); }
using programtest::runningReceivers;

QString text(const char* name) { return app().property(name).toString(); }

// Waits, running the event loop, for the stream's first value; empty on an error or time-out.
template <class T>
std::optional<T> firstOf(const rx::observable<T>& source, std::chrono::milliseconds timeout = 20s) {
    auto result = std::make_shared<std::optional<T>>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto subscription = source.subscribe(
        [result, ended](const T& v) {
            if (!*result) *result = v;
            *ended = true;
        },
        [ended](rx::error_ptr) { *ended = true; }, [ended] { *ended = true; });
    tkxtest::spinUntil([ended] { return ended->load(); }, timeout);
    subscription.unsubscribe();
    return *result;
}

// The sign-in page's part: the demo account's session stored, then the sign-in completed.
void signIn() {
    auto& sim = apptest::webSim();
    WebLoginRepository login(app().webExecuter(), app().settings());
    ASSERT_TRUE(firstOf(login.login(sim.demoEmail, sim.demoPassword, "")).has_value()) << apptest::logText();
    ASSERT_FALSE(app().settings()->token().empty());
    app().loginSucceded();
}

std::vector<std::wstring> trayMenu() {
    winshim::testing::clickTrayIcon(WM_RBUTTONUP);
    tkxtest::spinUntil([] { return winshim::testing::trackedMenu().open; }, 5s);
    const auto items = winshim::testing::trackedMenu().items;
    winshim::testing::dismissMenu();
    return items;
}

// The shell's messages to the tray's window, which the emulated shell posts to the application
// object, delivered with nothing else of the event loop: no stream of the application reaches it
// meanwhile (those come through the run loop's own object and its timer).
void deliverShellMessages() { QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall); }

// The tray menu's first entry as the user would see it now (empty: no menu opened).
std::wstring firstTrayItem() {
    winshim::testing::clickTrayIcon(WM_RBUTTONUP);
    deliverShellMessages();
    const auto menu = winshim::testing::trackedMenu();
    winshim::testing::dismissMenu();
    return menu.open && !menu.items.empty() ? menu.items.front() : std::wstring();
}

// Chooses the tray menu's entry `item` as the user does, with nothing else of the event loop run
// meanwhile; false when the menu does not offer it.
bool chooseFromTray(const std::wstring& item) {
    winshim::testing::clickTrayIcon(WM_RBUTTONUP);
    deliverShellMessages();
    const auto menu = winshim::testing::trackedMenu();
    const auto found = std::find(menu.items.begin(), menu.items.end(), item);
    if (!menu.open || found == menu.items.end()) {
        winshim::testing::dismissMenu();
        return false;
    }
    if (!winshim::testing::chooseMenuItem(static_cast<int>(found - menu.items.begin()))) return false;
    deliverShellMessages();
    return true;
}

const QString kConnectedIcon = QStringLiteral(":/Resources/icon-connected-win.svg");
const QString kDisconnectedIcon = QStringLiteral(":/Resources/icon-disconnected-win.svg");

// Whether the tray icon shows the picture at `path`.
bool trayShows(const QString& path) {
    QPixmap pixmap;
    pixmap.load(path);
    const auto icons = winshim::testing::trayIcons();
    return icons.size() == 1 &&
           winshim::icons::toQImage(icons.front().image) == pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// The status VPN control shows now.
PROTOCOL_STATUS shownStatus() { return firstOf(app().vpnController()->currentStatus()).value_or(AWAIT_USER_INPUT); }

// The daemon's tunnels (those of every back-end) take `ms` to come up.
void tunnelsTake(int ms) { apptest::daemon().post("/state", {{"connect_ms", ms}, {"handshake_ms", ms}}); }

// Signs in, and waits until the start has decided that it connects nothing (the stored choice
// is not to): from then on the tray's Connect goes to VPN control at once.
void signInAndSettle() {
    app().settings()->setAutoConnect(false);
    const std::size_t logBefore = apptest::logText().size();
    signIn();
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] {
            return apptest::logText().find("no connect at start, the user did not choose it", logBefore) !=
                   std::string::npos;
        },
        30s))
        << apptest::logText().substr(logBefore);
}

// The home page's view, while the page is there.
HomeView* homeView() { return apptest::mainWindow() ? apptest::mainWindow()->findChild<HomeView*>() : nullptr; }

// The daemon's last call so far: what comes after it is read by its number.
std::uint64_t lastDaemonCall() {
    std::uint64_t seen = 0;
    for (const auto& c : apptest::daemon().calls()) seen = std::max(seen, c.seq);
    return seen;
}

// Whether the call asks the daemon for a tunnel: a tunnel service installed, or the TLS core started.
bool asksForATunnel(const SimDaemon::Call& c) {
    return c.method == "StartVpn" ||
           (c.method == "Execute" &&
            c.request.value("commandLine", std::string()).find("/installtunnelservice") != std::string::npos);
}

// The sign-out question of the main page, once open (null: not open).
QObject* openLogoutQuestion() {
    for (QObject* popup : apptest::mainWindow()->findChildren<QObject*>(QStringLiteral("logoutDialog")))
        if (popup->property("opened").toBool()) return popup;
    return nullptr;
}

std::string pushTokensOfDemo() {
    auto& sim = apptest::webSim();
    return sim.jq(".accounts[\"" + sim.demoEmail + "\"].push_tokens", sim.stateJson());
}

// Catches the links the application hands to the system's shell to open.
class UrlCatcher {
 public:
    UrlCatcher() {
        winshim::testing::setLauncher([this](const winshim::ShellExecution& request) {
            if (request.verb == L"open") opened << QUrl(QString::fromStdWString(request.file));
            return ERROR_SUCCESS;
        });
    }
    ~UrlCatcher() { winshim::testing::setLauncher({}); }
    QList<QUrl> opened;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void resetSimulators() {
    apptest::webSim().reset();
    winshim::testing::resetToasts();
}

TEST(Application, BuildsItsServicesLinksThemAndShowsAFixedWindow) {
    EXPECT_TRUE(app().settings() && app().repository() && app().tkxd() && app().webExecuter() &&
                app().vpnController() && app().firebase() && app().trayIcon() && app().updateManager());
    // The other layers were handed the same services.
    EXPECT_EQ(app().webExecuter()->services().settings, app().settings());
    const auto vpn = std::dynamic_pointer_cast<VpnController>(app().vpnController());
    ASSERT_TRUE(vpn);
    EXPECT_EQ(vpn->registry().services().tkxd, app().tkxd());
    EXPECT_EQ(vpn->registry().services().settings, app().settings());
    // Discovery's DoT resolvers run the OpenSSL tool of the application folder it was given.
    EXPECT_EQ(app().webExecuter()->services().opensslPath, tkxtest::appDir() + "/openssl.exe");

    EXPECT_TRUE(std::regex_match(app().settings()->deviceCode(), std::regex("[0-9a-z]{10}")));
    EXPECT_EQ(text("version"), "4.1.24");
    EXPECT_TRUE(std::regex_match(text("commitHash").toStdString(), std::regex("[0-9a-f]{7}")));
    EXPECT_EQ(text("remoteVersion"), "4.0.9") << "the stored remote version";
    EXPECT_EQ(app().settings()->remoteVersion(), "4.0.9");

    // The stored scale is the default 80 %: a fixed 288 by 474 window, also after the
    // deferred second sizing.
    QQuickWindow* window = apptest::mainWindow();
    ASSERT_NE(window, nullptr);
    tkxtest::deliverPostedEvents();
    EXPECT_EQ(window->size(), QSize(288, 474));
    EXPECT_EQ(window->minimumSize(), window->size());
    EXPECT_EQ(window->maximumSize(), window->size());
    EXPECT_TRUE(window->isVisible());
    // Without a stored session the start ends on the sign-in page: the pages reach the
    // singleton and the views by the module's names.
    EXPECT_NE(apptest::logText().find("Tkx: User is not logged!"), std::string::npos);
    const std::function<QQuickItem*(QQuickItem*)> signInButton = [&](QQuickItem* item) -> QQuickItem* {
        if (item->objectName() == "loginButton" && item->isVisible()) return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = signInButton(child)) return found;
        return nullptr;
    };
    EXPECT_TRUE(tkxtest::spinUntil([&] { return signInButton(window->contentItem()) != nullptr; }, 10s));
}

TEST(Application, TheWindowSizeFollowsTheScaleWithinTheSlidersRange) {
    const struct {
        int stored;
        QSize size;
    } cases[] = {{100, {360, 592}}, {80, {288, 474}},   {125, {450, 740}}, {150, {540, 888}},
                 {70, {252, 414}},  {180, {648, 1066}}, {69, {288, 474}},  {30, {288, 474}},
                 {181, {288, 474}}, {0, {288, 474}},    {-20, {288, 474}}};
    for (const auto& c : cases)
        EXPECT_EQ(TKXApplication::windowSize(TKXApplication::usableScale(c.stored)), c.size) << c.stored;

    app().settings()->setScale(0);
    EXPECT_DOUBLE_EQ(app().guiScaleFactor(), 0.8) << "a scale no slider sets reads as the default";
    app().settings()->setScale(150);
    EXPECT_DOUBLE_EQ(app().guiScaleFactor(), 1.5);
    app().settings()->removeScale();
}

TEST(Application, PropertiesNotifyOnlyWhenTheyChange) {
    QSignalSpy spy(&app(), &TKXApplication::faqUrlChanged);
    ASSERT_TRUE(app().setProperty("faqUrl", QStringLiteral("https://tkx.test/help")));
    ASSERT_TRUE(app().setProperty("faqUrl", QStringLiteral("https://tkx.test/help")));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "https://tkx.test/help");
    app().setProperty("faqUrl", QString());
}

TEST(Application, TheThemeFollowsTheStoredIndexAndTheSystem) {
    StyleScheme dark, light;
    dark.applyDarkPalette();
    light.applyLightPalette();
    // Found by type: its name tells the palette last applied once the first one was.
    StyleScheme* style = apptest::mainWindow()->findChild<StyleScheme*>();
    ASSERT_NE(style, nullptr);
    const auto setSystemDark = [](bool on) {
        winshim::testing::setRegistryValue(HKEY_CURRENT_USER,
                                           L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                           L"AppsUseLightTheme", winshim::registry::Value::dword(on ? 0 : 1));
    };
    const struct {
        std::optional<int> index;
        bool systemDark;
        bool expectDark;
    } cases[] = {{0, true, true},  {0, false, false}, {1, true, false},  {2, false, true},
                 {7, false, true}, {{}, true, true},  {{}, false, false}};
    for (const auto& c : cases) {
        setSystemDark(c.systemDark);
        c.index ? app().settings()->setThemeIndex(*c.index) : app().settings()->clear();
        app().setupTheme();  // as the preferences apply a choice
        // The system's choice reaches the palette once the registry has told its change.
        EXPECT_TRUE(tkxtest::spinUntil(
            [&] { return style->property("bgColor") == (c.expectDark ? dark : light).property("bgColor"); }, 10s))
            << "index " << (c.index ? *c.index : -1) << ", system dark " << c.systemDark;
    }
    // A change of the system's choice alone is followed, without a timer asking for it.
    app().settings()->setThemeIndex(0);
    app().setupTheme();
    setSystemDark(true);
    EXPECT_TRUE(tkxtest::spinUntil([&] { return style->property("bgColor") == dark.property("bgColor"); }, 10s));
    setSystemDark(false);
    EXPECT_TRUE(tkxtest::spinUntil([&] { return style->property("bgColor") == light.property("bgColor"); }, 10s));
    // The user's choice applies at once.
    app().settings()->setThemeIndex(2);
    app().setupTheme();
    EXPECT_EQ(style->property("bgColor"), dark.property("bgColor"));
    app().settings()->setLanguage("en_US");
}

// Nothing wakes the GUI thread to look again at what did not change: the application object
// runs no timer of its own more often than its hourly look at the cached account (the system's
// look is told by the registry, the account by the repository's publications).
TEST(Application, RunsNoTimerMoreOftenThanHourly) {
    for (const QTimer* timer : app().findChildren<QTimer*>()) {
        if (!timer->isActive()) continue;
        EXPECT_GE(timer->interval(), 3600000) << timer->objectName().toStdString();
    }
}

TEST(Application, TheErrorFunnelTurnsOnlyALogoutIntoAForcedSignOut) {
    QSignalSpy hide(&app(), &TKXApplication::hideBusy);
    QSignalSpy force(&app(), &TKXApplication::forceLogoutRequested);
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    int handled = 0;
    const auto handler = [&handled](std::exception&) { ++handled; };
    // The warning of a sign-out: written only when one starts, not for every failed request.
    const auto warnings = [] { return apptest::logCount("[warning] logout requested"); };
    const int before = warnings();

    app().rethrowLogout(std::make_exception_ptr(LogoutException()), handler);
    EXPECT_EQ(hide.count(), 1);
    EXPECT_EQ(force.count(), 1);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(warnings(), before + 1) << "a sign-out reply";

    app().rethrowLogout(std::make_exception_ptr(std::runtime_error("no route")), handler);
    app().rethrowLogout(std::make_exception_ptr(42), handler);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(force.count(), 1);
    EXPECT_EQ(warnings(), before + 1) << "failed requests that are not a sign-out";
    // The main window answers the forced sign-out, but signed out there is no session to end:
    // the sign-in page is not put up again.
    EXPECT_EQ(loginPage.count(), 0);
}

TEST(Application, AutostartHoldsTheQuotedProgramPath) {
    const std::wstring run = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    setAutostart(true);
    const auto value = winshim::testing::registryValue(HKEY_CURRENT_USER, run, L"Talvex VPN");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(QString::fromStdWString(value->text),
              "\"" + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + "\"");
    setAutostart(false);
    EXPECT_FALSE(winshim::testing::registryValue(HKEY_CURRENT_USER, run, L"Talvex VPN").has_value());
}

TEST(Session, SignInRunsTheReceiverReactsToPushesAndSignOutLeavesNothing) {
    resetSimulators();
    QSignalSpy mainPage(&app(), &TKXApplication::gotoMainPage);
    QSignalSpy activate(&app(), &TKXApplication::activateWindowRequested);
    signIn();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 1; }, 30s)) << apptest::logText();

    // The account's properties come from the service.
    EXPECT_TRUE(tkxtest::spinUntil([] { return !text("accountId").isEmpty(); }, 10s));
    EXPECT_TRUE(text("accountUrl").startsWith("https://lk.tkx.test/account?from=app"))
        << text("accountUrl").toStdString();
    EXPECT_TRUE(text("devicesUrl").startsWith("https://lk.tkx.test/clients")) << text("devicesUrl").toStdString();
    EXPECT_EQ(text("email"), QString::fromStdString(apptest::webSim().demoEmail));
    EXPECT_EQ(trayMenu(), (std::vector<std::wstring>{L"Connect", L"Open", L"Close"}));

    // The receiver registers its messaging token for this session over its link.
    ASSERT_TRUE(tkxtest::spinUntil([] { return pushTokensOfDemo() != "[]"; }, 60s)) << apptest::logText();
    EXPECT_EQ(runningReceivers(), 1);
    EXPECT_GE(apptest::daemon().requests("StopTkxfb").size(), 1u) << "a running receiver is stopped first";
    ASSERT_TRUE(apptest::pushSim().mcs().waitForLogins(1, 30s));

    // A text message: one toast, and a click on it brings the window forward.
    apptest::pushSim().push(R"({"data":{"event":"textMessage","title":"Hello","text":"from the service"}})");
    ASSERT_TRUE(tkxtest::spinUntil([] { return !winshim::testing::toasts().empty(); }, 20s)) << apptest::logText();
    const auto toast = winshim::testing::toasts().back();
    EXPECT_EQ(toast.lines, (std::vector<std::wstring>{L"Hello", L"from the service"}));
    ASSERT_TRUE(winshim::testing::activateToast(toast.id));
    EXPECT_TRUE(tkxtest::spinUntil([&] { return activate.count() >= 1; }, 5s));

    // A subscription change: the account is fetched again.
    apptest::webSim().reset();
    apptest::pushSim().push(R"({"data":{"event":"refresh_subscription"}})");
    EXPECT_TRUE(tkxtest::spinUntil(
        [] {
            return apptest::webSim().jq("[.[] | select(.path==\"/account\")] | length",
                                        apptest::webSim().requestsJson()) != "0";
        },
        20s));

    // The account's updates URL configures the updater: one background check of the feed,
    // whose version becomes the remote version, stored.
    EXPECT_TRUE(winshim::testing::waitForUpdateChecks(1, 20s));
    EXPECT_TRUE(tkxtest::spinUntil([] { return text("remoteVersion") == "4.1.25"; }, 10s));
    EXPECT_EQ(app().settings()->remoteVersion(), "4.1.25");
    EXPECT_EQ(winshim::testing::updaterSettings().appcastUrl,
              "https://" + apptest::webSim().domain + "/updates/win/appcast_en.xml");

    // Sign-out: the registration is dropped with the receiver's token, then everything of the
    // session goes: the account's settings, the receiver's file and process, the connect item.
    const std::string token = apptest::webSim().jq(".[0]", pushTokensOfDemo());
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    QSignalSpy hide(&app(), &TKXApplication::hideBusy);
    emit app().logoutRequested();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1 && hide.count() >= 1; }, 20s));
    EXPECT_EQ(pushTokensOfDemo(), "[]");
    EXPECT_NE(apptest::webSim().requestsJson().find(token.substr(1, token.size() - 2)), std::string::npos)
        << "drop-push names the token";
    {
        QSettings stored(ProdSettings::iniFilePath(), QSettings::IniFormat);
        for (const char* key : {"TokenKey", "LoginKey", "CurrentLocationCode", "primaryScreenPositionX"})
            EXPECT_FALSE(stored.contains(key)) << key;
    }
    EXPECT_FALSE(QFile::exists(pushSettingsPath()));
    EXPECT_TRUE(text("updatesUrl").isEmpty());
    EXPECT_EQ(trayMenu(), (std::vector<std::wstring>{L"Open", L"Close"}));
    EXPECT_TRUE(tkxtest::spinUntil([] { return runningReceivers() == 0; }, 10s));
    app().settings()->setLanguage("en_US");
}

// A change of language reaches the updater and the tray menu at once, not at the next start:
// the updater's feed and its own texts, and the menu's items, in the new language.
TEST(Session, ALanguageChangeReachesTheUpdaterAndTheTrayMenuAtOnce) {
    resetSimulators();
    QSignalSpy mainPage(&app(), &TKXApplication::gotoMainPage);
    signIn();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 1; }, 30s)) << apptest::logText();
    ASSERT_TRUE(tkxtest::spinUntil([] { return !text("updatesUrl").isEmpty(); }, 20s));
    const std::string feeds = "https://" + apptest::webSim().domain + "/updates/win/";
    const struct {
        const char* locale;
        const char* lang;
        std::vector<std::wstring> menu;
    } cases[] = {
        {"ru_RU", "ru", {L"Подключиться", L"Открыть", L"Выход"}},
        {"en_US", "en", {L"Connect", L"Open", L"Close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        app().setLocale(c.locale);
        EXPECT_TRUE(tkxtest::spinUntil(
            [&] {
                const auto s = winshim::testing::updaterSettings();
                return s.initialized && s.lang == c.lang;
            },
            10s));
        EXPECT_EQ(winshim::testing::updaterSettings().appcastUrl, feeds + "appcast_" + c.lang + ".xml");
        EXPECT_EQ(trayMenu(), c.menu);
    }

    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    emit app().logoutRequested();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    app().settings()->setLanguage("en_US");
}

// A sign-out stops the updater. The next sign-in of the same run starts it again, though the
// account names the same feed and build as before: the automatic checks run, and "Check for
// updates" on the preferences page answers with its window.
TEST(Session, AfterASignOutAndASignInCheckForUpdatesShowsItsWindow) {
    resetSimulators();
    const auto running = [] {
        const auto settings = winshim::testing::updaterSettings();
        return settings.initialized && settings.automaticChecks;
    };
    QSignalSpy mainPage(&app(), &TKXApplication::gotoMainPage);
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    signIn();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 1; }, 30s)) << apptest::logText();
    ASSERT_TRUE(tkxtest::spinUntil(running, 20s)) << "the sign-in did not start the updater";
    emit app().logoutRequested();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    EXPECT_FALSE(running()) << "the updater runs signed out";

    signIn();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 2; }, 30s)) << apptest::logText();
    EXPECT_TRUE(tkxtest::spinUntil(running, 20s)) << "the automatic checks stay stopped";
    tkxtest::WindowDriver window(apptest::mainWindow(), QString());
    emit app().gotoPreferencesPage();
    ASSERT_TRUE(window.waitForPage("PreferencesForm"));
    // The link is the page's last line: scrolled into view, as a user would.
    auto* flick = window.waitFor("preferencesScroll")->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flick, nullptr);
    flick->setProperty("contentY", std::max(0.0, flick->property("contentHeight").toReal() - flick->height()));
    const std::size_t checksBefore = winshim::testing::updateChecks().size();
    ASSERT_TRUE(window.click("checkForUpdates"));
    QWidget* shown = nullptr;
    EXPECT_TRUE(tkxtest::spinUntil([&] { return (shown = winshim::testing::updateWindow()) != nullptr; }, 20s))
        << "no answer to \"Check for updates\"";
    const auto checks = winshim::testing::updateChecks();
    ASSERT_GT(checks.size(), checksBefore);
    EXPECT_TRUE(checks.back().withUi);
    EXPECT_TRUE(checks.back().ok) << checks.back().error;
    if (shown) shown->close();

    emit app().logoutRequested();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 2; }, 20s));
}

// A sign-out takes the account and leaves the device's choices: signed out and in again, the
// kill switch, the language and the palette are still chosen, and in force: the translation
// loaded and asked of the service, the palette shown, the kill switch blocking the next attempt.
TEST(Session, SignOutKeepsTheDevicesChoicesInForce) {
    resetSimulators();
    auto& sim = apptest::webSim();
    const std::shared_ptr<ISettingsRepository> settings = app().settings();
    StyleScheme dark;
    dark.applyDarkPalette();
    StyleScheme* style = apptest::mainWindow()->findChild<StyleScheme*>();
    ASSERT_NE(style, nullptr);
    const QString russian = QString::fromUtf8("Введите адрес эл. почты");
    ASSERT_EQ(QCoreApplication::translate("LoginView", "Enter E-mail"), "Enter E-mail");
    settings->setKillSwitch(true);
    app().setLocale("ru_RU");
    settings->setThemeIndex(2);
    app().setupTheme();
    QSignalSpy mainPage(&app(), &TKXApplication::gotoMainPage);
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    signIn();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 1; }, 30s)) << apptest::logText();
    emit app().logoutRequested();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));

    EXPECT_EQ(settings->token(), "");
    EXPECT_EQ(settings->login(), "");
    EXPECT_TRUE(settings->killSwitch());
    EXPECT_EQ(settings->language(), "ru_RU");
    EXPECT_EQ(settings->themeIndex(), 2);
    app().setupTheme();
    EXPECT_EQ(style->property("bgColor"), dark.property("bgColor")) << "the palette shown at the sign-in page";
    EXPECT_EQ(QCoreApplication::translate("LoginView", "Enter E-mail"), russian);

    sim.reset();
    const std::size_t killSwitchBefore = apptest::daemon().requests("EnableKillswitch").size();
    signIn();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 2; }, 30s)) << apptest::logText();
    EXPECT_EQ(sim.jq("map(select(.path == \"/auth\")) | last | .body | fromjson | .lang", sim.requestsJson()), "\"ru\"")
        << "the service is asked for the texts of the language shown";
    app().vpnController()->userRequestedConnect();
    EXPECT_TRUE(tkxtest::spinUntil(
        [&] { return apptest::daemon().requests("EnableKillswitch").size() > killSwitchBefore; }, 30s))
        << "the attempt goes without the kill switch";
    EXPECT_TRUE(firstOf(app().vpnController()->disconnectAndReleaseKillSwitch()).has_value());

    emit app().logoutRequested();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 2; }, 20s));
    settings->setKillSwitch(false);
    settings->setThemeIndex(1);
    app().setLocale("en_US");
}

TEST(Session, ALogoutReplyOrPushForcesASignOut) {
    resetSimulators();
    QSignalSpy mainPage(&app(), &TKXApplication::gotoMainPage);
    signIn();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 1; }, 30s)) << apptest::logText();

    QSignalSpy hide(&app(), &TKXApplication::hideBusy);
    QSignalSpy force(&app(), &TKXApplication::forceLogoutRequested);
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    apptest::webSim().fault("account", "logout");
    app().refreshAccountInfo();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return force.count() == 1; }, 20s));
    EXPECT_GE(hide.count(), 1);
    // The main window answers with the sign-out.
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    EXPECT_TRUE(app().settings()->token().empty());

    // The push event does the same through the bridge.
    apptest::webSim().reset();
    signIn();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 2; }, 30s)) << apptest::logText();
    emit app().firebase()->logout();
    EXPECT_EQ(force.count(), 2);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 2; }, 20s));
    apptest::webSim().reset();
    app().settings()->setLanguage("en_US");
}

// At the data start of a session with no tunnel running, the program connects by itself only
// when the user chose to connect at start and the account is paid.
TEST(Session, ConnectAtStartNeedsTheChoiceAndAPaidAccount) {
    auto& sim = apptest::webSim();
    const std::string account = ".accounts[\"" + sim.demoEmail + "\"]";
    const std::int64_t paidTill = std::stoll(sim.jq(account + ".paid_till", sim.stateJson()));
    struct Case {
        const char* name;
        bool chosen, paid;
        const char* decision;  // the log line that tells the program decided
    };
    const Case cases[] = {
        {"chosen, paid", true, true, "Selected location:"},
        {"not chosen", false, true, "no connect at start, the user did not choose it"},
        {"chosen, not paid", true, false, "no connect at start for an account that is not paid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetSimulators();
        sim.control("account", {{"email", sim.demoEmail},
                                {"password", sim.demoPassword},
                                {"paid_till", c.paid ? paidTill : std::int64_t(1000000000)}});
        app().settings()->setAutoConnect(c.chosen);
        const std::size_t logBefore = apptest::logText().size();
        const auto logSince = [logBefore] { return apptest::logText().substr(logBefore); };
        QSignalSpy mainPage(&app(), &TKXApplication::gotoMainPage);
        signIn();
        ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 1; }, 30s)) << apptest::logText();
        ASSERT_TRUE(tkxtest::spinUntil([&] { return logSince().find(c.decision) != std::string::npos; }, 30s))
            << logSince();
        const bool connects = c.chosen && c.paid;
        EXPECT_EQ(logSince().find("Selected location:") != std::string::npos, connects) << logSince();
        if (connects) {
            EXPECT_TRUE(firstOf(app().vpnController()->disconnectAndReleaseKillSwitch()).has_value());
        } else {
            EXPECT_EQ(firstOf(app().vpnController()->currentStatus()), std::optional<PROTOCOL_STATUS>(DISCONNECTED));
        }

        QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
        emit app().logoutRequested();
        ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    }
    sim.control("account", {{"email", sim.demoEmail}, {"password", sim.demoPassword}, {"paid_till", paidTill}});
    app().settings()->setAutoConnect(false);
    app().settings()->setLanguage("en_US");
}

TEST(Session, ThePaymentLinkEscapesItsValuesAndOpensOnlyAHost) {
    resetSimulators();
    QSignalSpy mainPage(&app(), &TKXApplication::gotoMainPage);
    signIn();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 1; }, 30s)) << apptest::logText();
    UrlCatcher catcher;

    // A payment push: a toast whose click opens the subscription page for this session.
    emit app().firebase()->handleOpenPaymentPage("Pay", "Your plan ends");
    ASSERT_TRUE(tkxtest::spinUntil([] { return !winshim::testing::toasts().empty(); }, 10s));
    ASSERT_TRUE(winshim::testing::activateToast(winshim::testing::toasts().back().id));
    ASSERT_TRUE(tkxtest::spinUntil([&] { return catcher.opened.size() == 1; }, 5s));
    const QUrl url = catcher.opened.at(0);
    EXPECT_EQ(url.host(), "pay.tkx.test");
    EXPECT_EQ(url.path(), "/subscribe");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("token", QUrl::FullyDecoded).toStdString(), app().settings()->token());
    EXPECT_EQ(query.queryItemValue("platform"), "win");
    EXPECT_EQ(query.queryItemValue("lang"), "en");

    // An account whose payment domain is no host name: the link opens nothing.
    auto& sim = apptest::webSim();
    nlohmann::json account = nlohmann::json::parse(
        R"({"paid_till": 0, "pay_domain": "evil.test/phish?x=", "app_id": "a1", "updates_url": "",
            "lk_url": "", "clients_url": "", "faq_url": "", "site": "", "actual_build": ""})");
    sim.script("account", 200, account.dump());
    app().refreshAccountInfo();
    ASSERT_TRUE(tkxtest::spinUntil([] { return text("accountId") == "a1"; }, 20s)) << apptest::logText();
    app().openSubscribtionLink();
    // The refusal is logged as the failure of this call, and then nothing is opened.
    EXPECT_TRUE(tkxtest::spinUntil(
        [] {
            const std::string log = apptest::logText();
            const auto failed = log.rfind("TKXApplication::openSubscribtionLink failed: ");
            return failed != std::string::npos &&
                   log.find("the payment domain is not a host name", failed) != std::string::npos;
        },
        20s))
        << apptest::logText();
    EXPECT_EQ(catcher.opened.size(), 1);

    sim.reset();
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    emit app().logoutRequested();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    app().settings()->setLanguage("en_US");
}

// The desktop's opener prints the link it cannot open on its error output ("xdg-open: no method
// available for opening '<link>'"), and the program's error output may be kept in a file. The
// link goes to the system's shell, which discards the opener's output: the token it carries
// stays out of the program's.
TEST(Session, TheOpenerOfALinkLeavesNoTokenOnTheProgramsOutput) {
    resetSimulators();
    QSignalSpy mainPage(&app(), &TKXApplication::gotoMainPage);
    signIn();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 1; }, 30s)) << apptest::logText();

    // An opener that fails as the desktop's does, and says what it was given where the test
    // reads it.
    tkxtest::TempDir dir;
    const std::string given = dir.file("given.txt");
    {
        std::ofstream opener(dir.file("xdg-open"));
        opener << "#!/bin/sh\n"
               << "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
               << "printf '%s' \"$1\" > '" << given << ".part' && mv '" << given << ".part' '" << given << "'\n"
               << "exit 3\n";
    }
    ::chmod(dir.file("xdg-open").c_str(), 0755);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(dir.path()) + ":" + path);
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int capture = ::open(dir.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(capture, 2);
    ::close(capture);

    emit app().firebase()->handleOpenPaymentPage("Pay", "Your plan ends");
    const bool toast = tkxtest::spinUntil([] { return !winshim::testing::toasts().empty(); }, 10s);
    const bool opened = toast && winshim::testing::activateToast(winshim::testing::toasts().back().id) &&
                        tkxtest::spinUntil([&] { return QFile::exists(QString::fromStdString(given)); }, 10s);

    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    qputenv("PATH", path);
    ASSERT_TRUE(opened) << "the opener was not handed the link";
    const std::string link = readFile(given);
    const std::string token = app().settings()->token();
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromStdString(link))).queryItemValue("token", QUrl::FullyDecoded).toStdString(),
              token);
    const std::string output = readFile(dir.file("stderr.txt"));
    EXPECT_EQ(output.find(link), std::string::npos) << output;
    EXPECT_EQ(output.find(token), std::string::npos) << output;
    EXPECT_EQ(output.find("xdg-open"), std::string::npos) << output;

    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    emit app().logoutRequested();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    app().settings()->setLanguage("en_US");
}

// The list of installed applications is written beside the logs and goes into the support
// upload with them: masked as the log is, and its owner's alone, also where an earlier list
// was open to others.
TEST(Application, TheApplicationsListBesideTheLogsIsMaskedAndTheOwnersAlone) {
    log_secrets::registerSecret("Zk9+/apps=secret");
    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\notes-with-a-link";
    winshim::testing::createRegistryKey(HKEY_LOCAL_MACHINE, key);
    winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, key, L"DisplayName",
                                       winshim::registry::Value::sz(L"Notes Zk9%2b%2fapps%3dsecret token=abc12345"));
    winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, key, L"InstallLocation",
                                       winshim::registry::Value::sz(L"C:\\Notes"));
    const std::string list = logsFolderPath().toStdString() + "/appsList.log";
    std::ofstream(list) << "an earlier list\n";
    ::chmod(list.c_str(), 0644);

    app().writeAppsList();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return readFile(list).find("Notes") != std::string::npos; }, 10s))
        << readFile(list);
    const std::string text = readFile(list);
    EXPECT_NE(text.find("Notes ******** token=********\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("abc12345"), std::string::npos) << text;
    EXPECT_EQ(text.find("an earlier list"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    log_secrets::forgetSecret("Zk9+/apps=secret");
}

// The tray, isDisconnected and the sign-out question follow the connection as VPN control, its
// one owner, publishes it: while an attempt is under way the tray offers to stop it, and the
// connected icon shows only once the connection is up.
TEST(ConnectionOwner, TheTrayDuringAFirstAttemptOffersDisconnectAndItStopsTheAttempt) {
    resetSimulators();
    ASSERT_NO_FATAL_FAILURE(signInAndSettle());
    ASSERT_TRUE(tkxtest::spinUntil([] { return firstTrayItem() == L"Connect"; }, 10s));
    tunnelsTake(600000);

    ASSERT_TRUE(chooseFromTray(L"Connect"));
    EXPECT_TRUE(tkxtest::spinUntil([] { return firstTrayItem() == L"Disconnect"; }, 20s))
        << "the attempt offers no stop: " << shownStatus();
    EXPECT_NE(shownStatus(), CONNECTED);
    EXPECT_FALSE(app().isDisconnected());
    EXPECT_TRUE(trayShows(kDisconnectedIcon)) << "nothing is connected yet";

    ASSERT_TRUE(chooseFromTray(L"Disconnect"));
    EXPECT_TRUE(tkxtest::spinUntil([] { return shownStatus() == DISCONNECTED && firstTrayItem() == L"Connect"; }, 20s))
        << shownStatus();
    EXPECT_TRUE(app().isDisconnected());
    EXPECT_EQ(firstOf(app().vpnController()->checkConnection()), std::optional<bool>(false)) << "a tunnel stayed";

    // A tunnel that comes up shows the connected icon until the tray's stop takes it down.
    tunnelsTake(0);
    ASSERT_TRUE(chooseFromTray(L"Connect"));
    EXPECT_TRUE(tkxtest::spinUntil([] { return shownStatus() == CONNECTED && trayShows(kConnectedIcon); }, 30s))
        << shownStatus();
    EXPECT_EQ(firstTrayItem(), L"Disconnect");
    ASSERT_TRUE(chooseFromTray(L"Disconnect"));
    EXPECT_TRUE(tkxtest::spinUntil([] { return shownStatus() == DISCONNECTED && trayShows(kDisconnectedIcon); }, 20s));

    // Nothing under way: the drawer's "Log Out" signs out without a question.
    QSignalSpy question(&app(), &TKXApplication::logoutQuestionRequested);
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    ASSERT_TRUE(tkxtest::spinUntil([] { return app().isDisconnected(); }, 10s));
    ASSERT_TRUE(QMetaObject::invokeMethod(apptest::mainWindow(), "logout"));
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    EXPECT_EQ(question.count(), 0);
    app().settings()->setLanguage("en_US");
}

// The kill switch is on and the daemon refuses its engage: the attempt waits for the block and
// tries again, and the tray offers to stop it meanwhile.
TEST(ConnectionOwner, TheTrayDuringAKillSwitchRetryOffersDisconnect) {
    resetSimulators();
    auto& daemon = apptest::daemon();
    app().settings()->setKillSwitch(true);
    ASSERT_NO_FATAL_FAILURE(signInAndSettle());
    daemon.fault({{"method", "EnableKillswitch"}, {"action", "fail"}});
    const std::size_t engages = daemon.requests("EnableKillswitch").size();
    ASSERT_TRUE(tkxtest::spinUntil([] { return firstTrayItem() == L"Connect"; }, 10s));

    ASSERT_TRUE(chooseFromTray(L"Connect"));
    const bool retrying = tkxtest::spinUntil(
        [] { return firstOf(app().vpnController()->killSwitchBlockMissing()).value_or(false); }, 30s);
    EXPECT_TRUE(retrying) << apptest::logText();
    EXPECT_GT(daemon.requests("EnableKillswitch").size(), engages);
    EXPECT_TRUE(tkxtest::spinUntil([] { return firstTrayItem() == L"Disconnect"; }, 10s)) << shownStatus();
    EXPECT_FALSE(app().isDisconnected());
    EXPECT_TRUE(trayShows(kDisconnectedIcon));

    ASSERT_TRUE(chooseFromTray(L"Disconnect"));
    EXPECT_TRUE(tkxtest::spinUntil(
        [] {
            return shownStatus() == DISCONNECTED &&
                   !firstOf(app().vpnController()->killSwitchBlockMissing()).value_or(true) &&
                   firstTrayItem() == L"Connect";
        },
        20s))
        << shownStatus();
    daemon.clearFaults();

    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    emit app().logoutRequested();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    app().settings()->setKillSwitch(false);
    app().settings()->setLanguage("en_US");
}

// Whatever an attempt is in the midst of, the tray offers its stop, and the stop ends it: each
// row holds the attempt in one of its states (the daemon or the service slow, a tunnel lost),
// checks the tray while that state holds, and chooses Disconnect. (The attempt that waits for a
// block the daemon refused is the test above.)
TEST(ConnectionOwner, TheTrayOffersDisconnectInEveryStateOfAnAttemptAndItStopsIt) {
    using connection::Phase;
    auto& daemon = apptest::daemon();
    const auto controller = std::dynamic_pointer_cast<VpnController>(app().vpnController());
    ASSERT_TRUE(controller);
    const auto phase = [controller] { return controller->connectionState().phase(); };
    const auto lossShown = [] {
        return firstOf(app().vpnController()->connectionLoss()).value_or(ConnectionLoss::None) != ConnectionLoss::None;
    };
    const auto connectedFirst = [] {
        tunnelsTake(0);
        ASSERT_TRUE(chooseFromTray(L"Connect"));
        ASSERT_TRUE(tkxtest::spinUntil([] { return shownStatus() == CONNECTED; }, 30s)) << shownStatus();
    };
    const struct {
        const char* state;
        std::function<void()> reach;  // from "Not connected", the attempt into its state
        std::function<bool()> holds;
    } rows[] = {
        {"preparing: the service is slow with the connection's data",
         [] {
             apptest::webSim().control("fault",
                                       {{"path", "hosts-win"}, {"fault", "slow"}, {"times", 1}, {"delay_ms", 8000}});
             ASSERT_TRUE(chooseFromTray(L"Connect"));
         },
         [&] { return phase() == Phase::Preparing && shownStatus() == CONNECTING; }},
        {"making the tunnel: it is slow to come up",
         [] {
             tunnelsTake(600000);
             ASSERT_TRUE(chooseFromTray(L"Connect"));
         },
         [&] { return phase() == Phase::Tunnelling && shownStatus() == CONNECTING; }},
        {"connected", connectedFirst, [&] { return phase() == Phase::Connected && shownStatus() == CONNECTED; }},
        {"the tunnel lost, being made again",
         [&] {
             connectedFirst();
             tunnelsTake(600000);
             apptest::daemon().post("/state", {{"drop_tunnels", true}});
         },
         [&] { return lossShown() && shownStatus() != CONNECTED; }},
        {"another location chosen: the old tunnel being taken down",
         [&] {
             connectedFirst();
             apptest::daemon().fault({{"method", "Execute"},
                                      {"command", "/uninstalltunnelservice"},
                                      {"action", "delay"},
                                      {"delay_ms", 8000},
                                      {"times", 1}});
             const std::string code = app().settings()->currentLocationCode() == "fi" ? "de" : "fi";
             app().settings()->setCurrentLocationCode(code);
             app().settings()->setCurrentLocationChosen(true);
             app().vpnController()->setPreferSavedLocation(true);
             app().vpnController()->reconnect();
         },
         [&] { return phase() == Phase::TearingDown && shownStatus() == DISCONNECTING; }},
    };
    resetSimulators();
    ASSERT_NO_FATAL_FAILURE(signInAndSettle());
    // What the application has followed: a subscriber on its thread after the application's own
    // (it follows the connection from the sign-in on) hears each status and loss after it did.
    auto followedStatus = std::make_shared<std::atomic<int>>(-1);
    auto followedLoss = std::make_shared<std::atomic<int>>(-1);
    rx::composite_subscription following;
    app()
        .vpnController()
        ->status()
        .observe_on(app().observeOnMainThread())
        .subscribe(following, [followedStatus](const StatusPack& p) { *followedStatus = p.status; });
    app()
        .vpnController()
        ->connectionLoss()
        .observe_on(app().observeOnMainThread())
        .subscribe(following, [followedLoss](ConnectionLoss l) { *followedLoss = static_cast<int>(l); });
    const auto caughtUp = [&] {
        const auto loss = firstOf(app().vpnController()->connectionLoss());
        return *followedStatus == shownStatus() && loss && *followedLoss == static_cast<int>(*loss);
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        ASSERT_TRUE(
            tkxtest::spinUntil([] { return shownStatus() == DISCONNECTED && firstTrayItem() == L"Connect"; }, 20s));
        ASSERT_NO_FATAL_FAILURE(row.reach());
        ASSERT_TRUE(tkxtest::spinUntil(row.holds, 20s)) << "the attempt never reached the state: " << shownStatus();
        // Read while the state holds, once the application has followed it.
        EXPECT_TRUE(
            tkxtest::spinUntil([&] { return row.holds() && caughtUp() && firstTrayItem() == L"Disconnect"; }, 5s))
            << "the tray offers no stop: " << shownStatus();
        EXPECT_FALSE(app().isDisconnected());
        ASSERT_TRUE(chooseFromTray(L"Disconnect"));
        EXPECT_TRUE(
            tkxtest::spinUntil([] { return shownStatus() == DISCONNECTED && firstTrayItem() == L"Connect"; }, 30s))
            << shownStatus();
        EXPECT_EQ(firstOf(app().vpnController()->checkConnection()), std::optional<bool>(false)) << "a tunnel stayed";
        daemon.clearFaults();
        apptest::webSim().reset();
        tunnelsTake(0);
    }
    following.unsubscribe();
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    emit app().logoutRequested();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    app().settings()->setLanguage("en_US");
}

TEST(ConnectionOwner, SignOutDuringAnAttemptAsksFirst) {
    resetSimulators();
    ASSERT_NO_FATAL_FAILURE(signInAndSettle());
    tunnelsTake(600000);
    ASSERT_TRUE(tkxtest::spinUntil([] { return firstTrayItem() == L"Connect"; }, 10s));
    ASSERT_TRUE(chooseFromTray(L"Connect"));
    ASSERT_TRUE(tkxtest::spinUntil([] { return !app().isDisconnected(); }, 20s)) << shownStatus();

    QSignalSpy question(&app(), &TKXApplication::logoutQuestionRequested);
    QSignalSpy logout(&app(), &TKXApplication::logoutRequested);
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    // The drawer's "Log Out".
    ASSERT_TRUE(QMetaObject::invokeMethod(apptest::mainWindow(), "logout"));
    EXPECT_EQ(question.count(), 1);
    EXPECT_EQ(logout.count(), 0) << "signed out without asking";
    QObject* dialog = nullptr;
    ASSERT_TRUE(tkxtest::spinUntil([&] { return (dialog = openLogoutQuestion()) != nullptr; }, 10s));

    // Yes: the sign-out runs and ends the attempt.
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept"));
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    EXPECT_EQ(logout.count(), 1);
    EXPECT_EQ(shownStatus(), DISCONNECTED);
    tunnelsTake(0);
    app().settings()->setLanguage("en_US");
}

// Before the account's data are ready (a sign-in after a sign-out, whose cache went with it), the
// tray's Connect goes to VPN control as it is chosen: VPN control's session begins with the
// sign-in, its owner keeps the Connect through the data's load and the start's look, and the tray
// offers its stop as soon as VPN control publishes it.
TEST(ConnectionOwner, TheTraysConnectBeforeTheDataAreReadyConnects) {
    const auto controller = std::dynamic_pointer_cast<VpnController>(app().vpnController());
    ASSERT_TRUE(controller);
    resetSimulators();
    // The case: a session ended before this one (the first start's owner is signed in from the
    // start).
    if (controller->connectionState().session != connection::Session::SignedOut) {
        ASSERT_NO_FATAL_FAILURE(signInAndSettle());
        QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
        emit app().logoutRequested();
        ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    }
    QSignalSpy mainPage(&app(), &TKXApplication::gotoMainPage);
    signIn();
    // Nothing of the event loop has run since the sign-in completed: the data cannot have arrived.
    ASSERT_TRUE(chooseFromTray(L"Connect"));
    ASSERT_EQ(mainPage.count(), 0) << "the data were ready already";
    EXPECT_TRUE(tkxtest::spinUntil([] { return firstTrayItem() == L"Disconnect"; }, 10s))
        << "the Connect can not be taken back: " << shownStatus();

    ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 1; }, 30s)) << apptest::logText();
    EXPECT_TRUE(tkxtest::spinUntil([] { return shownStatus() == CONNECTED && trayShows(kConnectedIcon); }, 30s))
        << shownStatus() << "\n"
        << apptest::logText();
    ASSERT_TRUE(chooseFromTray(L"Disconnect"));
    EXPECT_TRUE(tkxtest::spinUntil([] { return shownStatus() == DISCONNECTED; }, 20s));

    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    emit app().logoutRequested();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    app().settings()->setLanguage("en_US");
}

// The kill switch turned on just after the tray's Connect, before the account's data are ready:
// the connection is made under the block, which the daemon confirmed before any tunnel was asked
// for.
TEST(ConnectionOwner, TheTraysConnectBeforeTheDataWithTheKillSwitchTurnedOnMeanwhileConnectsUnderTheBlock) {
    resetSimulators();
    auto& daemon = apptest::daemon();
    const std::uint64_t seen = lastDaemonCall();
    QSignalSpy mainPage(&app(), &TKXApplication::gotoMainPage);
    signIn();
    ASSERT_TRUE(chooseFromTray(L"Connect"));
    // As the preferences page turns it on.
    app().settings()->setKillSwitch(true);
    app().vpnController()->setKillSwitchEnabled(true);
    ASSERT_EQ(mainPage.count(), 0) << "the data were ready already";
    EXPECT_TRUE(tkxtest::spinUntil([] { return firstTrayItem() == L"Disconnect"; }, 10s))
        << "the Connect can not be taken back: " << shownStatus();

    ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 1; }, 30s)) << apptest::logText();
    EXPECT_TRUE(tkxtest::spinUntil([] { return shownStatus() == CONNECTED; }, 30s)) << shownStatus() << "\n"
                                                                                    << apptest::logText();
    std::optional<std::int64_t> confirmed, tunnel;
    for (const auto& c : daemon.calls()) {
        if (c.seq <= seen) continue;
        if (c.method == "EnableKillswitch" && c.answeredMs && c.status == 0 && !confirmed) confirmed = c.answeredMs;
        if (asksForATunnel(c) && !tunnel) tunnel = c.atMs;
    }
    ASSERT_TRUE(confirmed) << "the block was never engaged";
    ASSERT_TRUE(tunnel) << "no tunnel was asked for";
    EXPECT_LE(*confirmed, *tunnel) << "a tunnel asked for before the block was confirmed";

    ASSERT_TRUE(chooseFromTray(L"Disconnect"));
    EXPECT_TRUE(tkxtest::spinUntil([] { return shownStatus() == DISCONNECTED; }, 20s));
    app().settings()->setKillSwitch(false);
    app().vpnController()->setKillSwitchEnabled(false);
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    emit app().logoutRequested();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    EXPECT_TRUE(tkxtest::spinUntil([&] { return !daemon.get("/state")["kill_switch"]["enabled"].get<bool>(); }, 10s))
        << "the block outlived the sign-out";
    app().settings()->setLanguage("en_US");
}

// A stop or a sign-out after the tray's Connect, while the account's data are still on their way
// (the service slow with them): the data's arrival, or the next session's, connects nothing.
TEST(ConnectionOwner, TheTraysConnectBeforeTheDataIsEndedByAStopOrASignOutThatCameMeanwhile) {
    const struct {
        const char* name;
        std::function<void()> meanwhile;
    } cases[] = {
        {"the tray's stop",
         [] {
             ASSERT_TRUE(tkxtest::spinUntil([] { return firstTrayItem() == L"Disconnect"; }, 10s)) << shownStatus();
             ASSERT_TRUE(chooseFromTray(L"Disconnect"));
         }},
        {"a sign-out, then a new sign-in",
         [] {
             QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
             emit app().logoutRequested();
             ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
             signIn();
         }},
    };
    app().settings()->setAutoConnect(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetSimulators();
        const std::size_t logBefore = apptest::logText().size();
        QSignalSpy mainPage(&app(), &TKXApplication::gotoMainPage);
        // The account's data (after a sign-out, from the service) are held for a while.
        apptest::webSim().control(
            "fault", {{"paths", {"account", "hosts-win"}}, {"fault", "slow"}, {"times", 1}, {"delay_ms", 3000}});
        signIn();
        ASSERT_TRUE(chooseFromTray(L"Connect"));
        ASSERT_NO_FATAL_FAILURE(c.meanwhile());
        ASSERT_EQ(mainPage.count(), 0) << "the data were ready already";
        const std::uint64_t seen = lastDaemonCall();
        ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 1; }, 30s)) << apptest::logText();
        // The start decides as if nothing had been chosen: by the stored choice, which is not to connect.
        const auto logSince = [logBefore] { return apptest::logText().substr(logBefore); };
        ASSERT_TRUE(tkxtest::spinUntil(
            [&] { return logSince().find("no connect at start, the user did not choose it") != std::string::npos; },
            30s))
            << logSince();
        EXPECT_EQ(shownStatus(), DISCONNECTED);
        bool asked = false;
        for (const auto& call : apptest::daemon().calls()) asked = asked || (call.seq > seen && asksForATunnel(call));
        EXPECT_FALSE(asked) << "a tunnel was asked for after the stop";
        EXPECT_TRUE(tkxtest::spinUntil([] { return firstTrayItem() == L"Connect"; }, 10s));

        QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
        emit app().logoutRequested();
        ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    }
    app().settings()->setLanguage("en_US");
}

// The user's Connect from the tray during the start's look for a tunnel left running (the look
// slow, as a daemon that takes seconds to answer makes it), then the connection turned off with
// the home page's switch while the look still runs: the look's end connects nothing, with the kill
// switch on or off, and no block stays. The user turns the switch off as the page shows it: on
// first, when the page shows nothing under way for the tray's Connect.
TEST(ConnectionOwner, ThePagesSwitchOffDuringTheStartsLookOverrulesTheTraysConnect) {
    using connection::Phase;
    auto& daemon = apptest::daemon();
    const auto controller = std::dynamic_pointer_cast<VpnController>(app().vpnController());
    ASSERT_TRUE(controller);
    const auto phase = [controller] { return controller->connectionState().phase(); };
    const struct {
        const char* name;
        bool killSwitch;
        int lookMs;
    } rows[] = {
        {"the kill switch off, a look of 4.5 s", false, 4500},
        {"the kill switch on, a look of 24 s", true, 24000},
    };
    app().settings()->setAutoConnect(false);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        resetSimulators();
        app().settings()->setKillSwitch(row.killSwitch);
        app().vpnController()->setKillSwitchEnabled(row.killSwitch);
        // The start's look asks the VexLink status tool first: it answers late once.
        daemon.fault({{"method", "Execute"},
                      {"command", "tkxvl.exe"},
                      {"action", "slow"},
                      {"delay_ms", row.lookMs},
                      {"times", 1}});
        const std::size_t logBefore = apptest::logText().size();
        const auto logSince = [logBefore] { return apptest::logText().substr(logBefore); };
        QSignalSpy mainPage(&app(), &TKXApplication::gotoMainPage);
        signIn();
        ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 1 && phase() == Phase::Checking; }, 30s))
            << "the start's look was not seen: " << logSince();
        HomeView* view = nullptr;
        ASSERT_TRUE(tkxtest::spinUntil([&] { return (view = homeView()) != nullptr; }, 10s));
        const auto pageShowsOne = [view] {
            return view->property("connectionText").toString() != QLatin1String("Not connected");
        };

        ASSERT_TRUE(tkxtest::spinUntil([] { return chooseFromTray(L"Connect"); }, 10s));
        // A user's glance at the page; it shows the tray's Connect, or the user turns it on there.
        if (!tkxtest::spinUntil(pageShowsOne, 1500ms)) {
            view->toggleConnection();
            ASSERT_TRUE(tkxtest::spinUntil(pageShowsOne, 10s));
        }
        const std::uint64_t seen = lastDaemonCall();
        ASSERT_EQ(phase(), Phase::Checking) << "the premise: the stop lands during the start's look";
        view->toggleConnection();

        // The start decides once its look has ended: it connects nothing the user did not choose.
        const auto tunnelAsked = [&] {
            for (const auto& c : daemon.calls())
                if (c.seq > seen && asksForATunnel(c)) return true;
            return false;
        };
        const auto decided = [&] {
            return logSince().find("no connect at start, the user did not choose it") != std::string::npos;
        };
        ASSERT_TRUE(tkxtest::spinUntil(
            [&] { return phase() != Phase::Checking && (decided() || tunnelAsked() || shownStatus() != DISCONNECTED); },
            std::chrono::milliseconds(row.lookMs) + 30s))
            << logSince();
        EXPECT_TRUE(tkxtest::spinUntil([&] { return controller->settled(); }, 20s));
        EXPECT_EQ(shownStatus(), DISCONNECTED) << logSince();
        EXPECT_FALSE(tunnelAsked()) << "a tunnel was asked for after the user's stop\n" << logSince();
        EXPECT_EQ(firstOf(app().vpnController()->checkConnection()), std::optional<bool>(false)) << "a tunnel runs";
        EXPECT_TRUE(
            tkxtest::spinUntil([&] { return !daemon.get("/state")["kill_switch"]["enabled"].get<bool>(); }, 10s))
            << "a block nobody wants";
        EXPECT_TRUE(tkxtest::spinUntil([] { return firstTrayItem() == L"Connect"; }, 10s));

        daemon.clearFaults();
        QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
        emit app().logoutRequested();
        ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    }
    app().settings()->setKillSwitch(false);
    app().vpnController()->setKillSwitchEnabled(false);
    app().settings()->setLanguage("en_US");
}

// A program killed while connected left its tunnel running, and "connect at start" is chosen: the
// tray's Connect during the next start's look and the start's own connect are one connection, the
// tunnel the look finds taken over; no tunnel is made beside it or in its place.
TEST(ConnectionOwner, TheTraysConnectDuringTheStartsLookAndTheStartsOwnTakeTheLeftTunnelOverOnce) {
    using connection::Phase;
    auto& daemon = apptest::daemon();
    resetSimulators();
    app().settings()->setAutoConnect(true);
    signIn();
    ASSERT_TRUE(tkxtest::spinUntil([] { return shownStatus() == CONNECTED; }, 30s)) << apptest::logText();
    // The program ends without its quit: nothing of its end runs, the tunnel stays.
    std::dynamic_pointer_cast<VpnController>(app().vpnController())->haltForTesting();
    apptest::endApplication();
    ASSERT_TRUE(tkxtest::spinUntil(
        [] { return rx::schedulers::wait_for_new_threads_to_end(std::chrono::milliseconds(0)); }, 20s));
    daemon.fault(
        {{"method", "Execute"}, {"command", "tkxvl.exe"}, {"action", "slow"}, {"delay_ms", 4500}, {"times", 1}});
    ASSERT_TRUE(apptest::restartApplication());
    const auto controller = std::dynamic_pointer_cast<VpnController>(app().vpnController());
    ASSERT_TRUE(controller);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return controller->connectionState().phase() == Phase::Checking; }, 30s));
    const std::uint64_t seen = lastDaemonCall();
    ASSERT_TRUE(tkxtest::spinUntil([] { return chooseFromTray(L"Connect"); }, 10s));

    EXPECT_TRUE(tkxtest::spinUntil([&] { return shownStatus() == CONNECTED && controller->settled(); }, 30s))
        << shownStatus();
    EXPECT_TRUE(controller->connectionState().attached) << "the tunnel left running was not taken over";
    bool asked = false;
    for (const auto& call : daemon.calls()) asked = asked || (call.seq > seen && asksForATunnel(call));
    EXPECT_FALSE(asked) << "a tunnel was made beside or in place of the one taken over";
    int running = 0;
    for (const auto& t : daemon.get("/state").value("tunnels", nlohmann::json::array()))
        running += t.value("running", false) ? 1 : 0;
    EXPECT_EQ(running, 1);
    EXPECT_EQ(firstTrayItem(), L"Disconnect");

    daemon.clearFaults();
    app().settings()->setAutoConnect(false);
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    emit app().logoutRequested();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    EXPECT_TRUE(tkxtest::spinUntil([] { return shownStatus() == DISCONNECTED; }, 20s));
    app().settings()->setLanguage("en_US");
}

// Before the installer closes the program the tunnel of the signed-in session goes down: up to
// three disconnects, each a new one (the controller replays one disconnect's outcome to whoever
// subscribes to it, and a tunnel whose teardown failed is taken down again by the next), and after
// the third failure the installer may close the program all the same.
TEST(Updater, TheInstallersCloseTriesThreeDisconnectsThenApproves) {
    resetSimulators();
    QSignalSpy mainPage(&app(), &TKXApplication::gotoMainPage);
    signIn();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return mainPage.count() == 1; }, 30s)) << apptest::logText();
    app().vpnController()->userRequestedConnect();
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] { return app().vpnController()->currentStatus().as_blocking().first() == CONNECTED; }, 30s))
        << apptest::logText();
    auto& daemon = apptest::daemon();
    daemon.fault({{"method", "Execute"}, {"command", "/uninstalltunnelservice"}, {"action", "fail"}});
    daemon.fault({{"method", "StopVpn"}, {"action", "fail"}});
    const auto tries = [&daemon] {
        std::size_t count = daemon.requests("StopVpn").size();
        for (const auto& r : daemon.requests("Execute"))
            if (r.at("request").value("commandLine", std::string()).find("/uninstalltunnelservice") !=
                std::string::npos)
                ++count;
        return count;
    };
    const std::size_t before = tries();
    QSignalSpy approved(app().updateManager(), &AbstractUpdateManager::permissionApproved);
    emit app().updateManager()->requestPermission2Close();
    const bool done = tkxtest::spinUntil([&] { return approved.count() == 1; }, 60s);
    daemon.clearFaults();
    ASSERT_TRUE(done) << apptest::logText();
    EXPECT_EQ(tries() - before, 3u) << apptest::logText();
}

TEST(SubscriptionUrl, KeepsEveryValueWholeAndRefusesWhatIsNoHost) {
    AccountInfo info;
    info.pay_domain = "pay.tkx.test:8443";
    const std::string token = "a&b=c+d #e%20/?";
    const QUrl url(subscriptionUrl(info, token, "ru", app().settings()->themeIndex()));
    EXPECT_EQ(url.host(), "pay.tkx.test");
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(QUrlQuery(url).queryItemValue("token", QUrl::FullyDecoded).toStdString(), token);
    EXPECT_EQ(QUrlQuery(url).queryItemValue("lang"), "ru");
    EXPECT_TRUE(url.fragment().isEmpty());

    for (const char* bad : {"", "evil.test/x", "a@b.test", "host:0", "host:65536", "-x.test", "x..test",
                            "x.test:", "javascript:alert(1)", "x.test#y", "x test"}) {
        info.pay_domain = bad;
        EXPECT_TRUE(subscriptionUrl(info, token, "en", app().settings()->themeIndex()).isEmpty()) << bad;
    }
    for (const char* good : {"pay.tkx.test", "localhost", "127.0.0.1", "a-b.c:1", "x.test:65535"})
        EXPECT_TRUE(isHostWithOptionalPort(good)) << good;
}

// The user quits while a connection is made under the kill switch. VPN control ends, and its last
// release goes out at once: the desktop is told, before the program ends, what may be left, and only
// then: that the traffic stays blocked when the service refused that last release (asked again at
// the program's pace meanwhile, never in a loop: 210 releases a second once), that it may stay
// blocked when an engage whose call failed may still land after the release (it was told "stays"
// although the release was confirmed), and nothing while the release is on its way (a quit told it
// after a fixed wait, and a release answered after it then lifted the block under the message).
TEST(Quit, TheDesktopIsToldWhatTheEndMayLeaveOnlyOnceTheLastReleaseWasAnswered) {
    const nlohmann::json refuse = {
        {"method", "DisableKillswitch"}, {"action", "reply"}, {"reply", {{"result", false}}}, {"carry_out", false}};
    nlohmann::json refuseOnce = refuse;
    refuseOnce["times"] = 1;
    const nlohmann::json late = {{"method", "DisableKillswitch"}, {"action", "delay"}, {"delay_ms", 2500}};
    const std::vector<std::wstring> kept{
        L"Traffic still blocked",
        L"The VPN service kept the kill switch on, so your traffic stays blocked until TalvexVPN starts again."};
    const std::vector<std::wstring> may{L"Traffic may still be blocked",
                                        L"The VPN service did not confirm that the kill switch is off, so your "
                                        L"traffic may stay blocked until TalvexVPN starts again."};
    struct Row {
        const char* what;
        std::vector<nlohmann::json> faults;  // the releases', in the order they apply
        bool engageFails;                    // the attempt's engage is cut by a dropped link, and lands late
        bool blockStays;
        std::vector<std::wstring> told;  // the desktop's notice, none when empty
    };
    const Row rows[] = {
        {"every release refused", {refuse}, false, true, kept},
        {"the stop's release refused, the last one taken after a while", {refuseOnce, late}, false, false, {}},
        {"an engage whose call failed, every release taken", {}, true, false, may},
    };
    auto& daemon = apptest::daemon();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        resetSimulators();
        if (!app().settings()->token().empty()) {  // a session an earlier test left
            QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
            emit app().logoutRequested();
            ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
        }
        app().settings()->setKillSwitch(true);
        ASSERT_NO_FATAL_FAILURE(signInAndSettle());
        app().vpnController()->setKillSwitchEnabled(true);  // as the settings page turns it on
        // The tunnel is still being made under the block when the user quits.
        tunnelsTake(600000);
        const std::size_t engages = daemon.requests("EnableKillswitch").size();
        if (row.engageFails)
            daemon.fault({{"method", "EnableKillswitch"}, {"action", "slow"}, {"delay_ms", 1500}, {"times", 1}});
        ASSERT_TRUE(tkxtest::spinUntil([] { return firstTrayItem() == L"Connect"; }, 10s));
        ASSERT_TRUE(chooseFromTray(L"Connect"));
        if (row.engageFails) {
            ASSERT_TRUE(tkxtest::spinUntil([&] { return daemon.requests("EnableKillswitch").size() > engages; }, 30s));
            daemon.dropLinks();
        }
        ASSERT_TRUE(tkxtest::spinUntil([&] { return daemon.get("/state")["kill_switch"]["enabled"] == true; }, 30s))
            << shownStatus();
        for (const auto& fault : row.faults) daemon.fault(fault);
        const std::size_t releases = daemon.requests("DisableKillswitch").size();
        const std::size_t toastsBefore = winshim::testing::toasts().size();
        const std::size_t logBefore = apptest::logText().size();

        QTimer::singleShot(0, &app(), [] { emit app().appQuitRequested(false); });
        QTimer::singleShot(30000, &app(), [] { QCoreApplication::exit(99); });
        EXPECT_EQ(app().exec(), 0);
        const std::size_t asked = daemon.requests("DisableKillswitch").size() - releases;
        if (row.blockStays) {
            // The stop's, the end's, and the end's again after its waits of 2 and 4 s; the quit's
            // bounded wait (10 s) ends the asking.
            EXPECT_GE(asked, 3u) << "the end's refused release was not asked again";
            EXPECT_LE(asked, 5u) << "asked again without the program's pause";
        } else if (!row.engageFails) {
            EXPECT_EQ(asked, 2u) << "the stop's release, then the end's";
        }
        const auto toasts = winshim::testing::toasts();
        // (The log may have rotated meanwhile: then all of it is the quit's.)
        const std::string log = apptest::logText();
        const std::string quitLog = log.size() >= logBefore ? log.substr(logBefore) : log;
        const bool warned = quitLog.find("quitting while the VPN service") != std::string::npos;
        EXPECT_EQ(daemon.get("/state")["kill_switch"]["enabled"] == true, row.blockStays);
        if (!row.told.empty()) {
            ASSERT_EQ(toasts.size(), toastsBefore + 1) << "the desktop was not told\n" << quitLog;
            EXPECT_EQ(toasts.back().lines, row.told) << quitLog;
            EXPECT_TRUE(warned) << quitLog;
        } else {
            EXPECT_EQ(toasts.size(), toastsBefore) << "told while the last release was on its way";
            EXPECT_FALSE(warned);
        }
        // The program that quit ends; the next start finds what it left (its release of a block
        // kept for nothing, the session).
        daemon.clearFaults();
        ASSERT_TRUE(apptest::restartApplication());
    }
    QSignalSpy loginPage(&app(), &TKXApplication::gotoLoginPage);
    emit app().logoutRequested();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return loginPage.count() == 1; }, 20s));
    EXPECT_TRUE(tkxtest::spinUntil([&] { return daemon.get("/state")["kill_switch"]["enabled"] == false; }, 30s));
    app().settings()->setKillSwitch(false);
    app().vpnController()->setKillSwitchEnabled(false);
    tunnelsTake(0);
    app().settings()->setLanguage("en_US");
}

TEST(Quit, ARestartStartsTheRestarterWithTheProgramThenQuits) {
    const std::string record = apptest::root() + "/restarter.log";
    qputenv("TKX_RESTARTER_LOG", QByteArray::fromStdString(record));
    QTimer::singleShot(0, &app(), [] { emit app().appQuitRequested(true); });
    // The quit ends this event loop (a bound keeps a failure from hanging the test).
    QTimer::singleShot(30000, &app(), [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app().exec(), 0);
    // The restarter makes its record before it writes the line: the line is there once it ends.
    std::string line;
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] {
            const std::string text = readFile(record);
            line = text.substr(0, text.find('\n'));
            return text.find('\n') != std::string::npos;
        },
        10s));
    EXPECT_EQ(nlohmann::json::parse(line),
              nlohmann::json::array({"--app", QCoreApplication::arguments().at(0).toStdString()}));
}

TEST(Quit, AMainPageThatCannotBeLoadedEndsTheProgram) {
    QTimer::singleShot(0, &app(), [] { app().onMainPageCreated(nullptr, QUrl("qrc:/main.qml")); });
    QTimer::singleShot(30000, &app(), [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app().exec(), 1);
}

}  // namespace

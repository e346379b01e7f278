// The update manager over the emulated update library, whose checks fetch a scripted
// appcast over HTTPS: the calls and their values, which comparison decides, the
// close permission, and that nothing but the feed is ever fetched.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <curl/curl.h>

#include <future>

#include "AppTestEnvironment.h"
#include "common/requests.h"
#include "desktop/WinSparkleUpdateManager.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TestCa.h"
#include "winshim/testing/updater.h"

using namespace std::chrono_literals;

namespace {

std::string appcast(const std::vector<std::string>& versions) {
    std::string items;
    for (const auto& v : versions)
        items += "<item><title>Build " + v + "</title><feed:version>" + v +
                 "</feed:version><enclosure url=\"https://downloads.example/setup-" + v +
                 ".exe\" feed:os=\"windows\" length=\"1\" type=\"application/octet-stream\"/></item>";
    // The root element declares the prefix that the items' version and os names use; without it
    // those names would be unbound in a namespace-aware parser.
    return R"(<?xml version="1.0" encoding="utf-8"?><rss version="2.0" xmlns:feed="urn:example:feed"><channel>)" +
           items + "</channel></rss>";
}

// Gives each test a fresh manager, settings object and HTTPS server, while the emulated library is
// one per process and has to be reset. The member order matters: the settings and the locale exist
// before the manager that is built from them.
class UpdateManager : public ::testing::Test {
 protected:
    // Runs once, before the first test: libcurl wants its global set-up before other use, and the
    // requests need the test authority's bundle to accept the local server's certificate.
    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_ALL);
        requests::setCaBundlePath(tkxtest::TestCa::instance().caBundlePath());
    }

    // Clears what an earlier test left in the library and sets beta testing off explicitly, since
    // one test ends with it on.
    void SetUp() override {
        winshim::testing::resetUpdater();
        settings->setBetaTesting(false);
        // Both builds in the default feed are older than the program's 4.1.24, so the feed alone
        // never gives a reason to update. A test that sees an update from it knows that the
        // account's build decided.
        server.reply("GET", "/win/appcast_en.xml", {200, {}, appcast({"4.0.0", "3.9.1"}), "application/xml"});
    }
    // Members are destroyed in reverse order, so the server would go before the manager. Resetting
    // here ends the manager while the server, the settings and the locale it reads still exist.
    void TearDown() override { manager.reset(); }

    // Keeps the program's own version at 4.1.24 and points the feed at the local server; only the
    // build version given for the account varies.
    void configure(const std::string& buildVersion) {
        manager->configure("TalvexVPN", "Talvex VPN", "4.1.24", server.baseUrl(), buildVersion);
    }

    // Waits up to 10 s for one check more than were recorded at the call, and returns the newest.
    // On a time-out the test is marked failed but goes on with a default-made result, so a caller
    // neither reads an empty list nor mistakes the previous check for its own.
    winshim::testing::UpdateCheck nextCheck() {
        const std::size_t before = winshim::testing::updateChecks().size();
        EXPECT_TRUE(winshim::testing::waitForUpdateChecks(before + 1, 10s));
        const auto checks = winshim::testing::updateChecks();
        return checks.size() > before ? checks.back() : winshim::testing::UpdateCheck();
    }

    std::shared_ptr<ISettingsRepository> settings = std::make_shared<ProdSettingsRepository>();
    std::string locale = "en";
    // The callback captures the fixture and reads the locale when it is called, so a test can
    // change the language by assigning the member, without building a new manager.
    std::unique_ptr<WinSparkleUpdateManager> manager =
        std::make_unique<WinSparkleUpdateManager>(settings, [this] { return locale; });
    tkxtest::HttpsServer server;
};

// Compares the whole call list, so a missing, repeated or moved call fails. The start of the
// library comes last because WinSparkle wants its settings and callbacks before it.
TEST_F(UpdateManager, ConfiguresTheLibraryInOrder) {
    configure("4.1.25");
    EXPECT_EQ(winshim::testing::updaterCalls(),
              (std::vector<std::string>{"set_appcast_url", "set_update_check_interval", "set_app_details",
                                        "set_dsa_pub_pem", "set_automatic_check_for_updates", "set_error_callback",
                                        "set_can_shutdown_callback", "set_shutdown_request_callback", "set_lang",
                                        "set_version_comparator_provider_callback", "set_did_finish_update_callback",
                                        "init"}));
    const auto s = winshim::testing::updaterSettings();
    EXPECT_EQ(s.appcastUrl, server.baseUrl() + "/win/appcast_en.xml");
    EXPECT_EQ(s.checkIntervalSeconds, 3600);
    EXPECT_EQ(s.company, L"TalvexVPN");
    EXPECT_EQ(s.appName, L"Talvex VPN");
    EXPECT_EQ(s.appVersion, L"4.1.24");
    EXPECT_TRUE(s.automaticChecks);
    EXPECT_EQ(s.lang, "en");
    EXPECT_TRUE(s.initialized);
    // The expected key is read from the program's own Qt resources. The open is asserted, because
    // an unopened file would read as empty and make the comparison meaningless.
    QFile key(":/pem/dsa_pub.pem");
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(s.dsaPubPem, key.readAll().toStdString()) << "the project's key, accepted as a public key";
    EXPECT_EQ(manager->buildVersion(), "4.1.25");

    manager->cleanup();
    EXPECT_FALSE(winshim::testing::updaterSettings().initialized);
}

// Beta testing adds a "beta" folder to the path and the language picks the file name. The base
// address is used as given: one that ends in a slash gives a double slash, as the last row shows.
TEST_F(UpdateManager, TheFeedFollowsBetaTestingAndTheLanguage) {
    const struct {
        bool beta;
        const char* locale;
        const char* url;
        const char* expected;
    } cases[] = {
        {false, "en", "https://u.example", "https://u.example/win/appcast_en.xml"},
        {true, "en", "https://u.example", "https://u.example/win/beta/appcast_en.xml"},
        {false, "ru", "https://u.example", "https://u.example/win/appcast_ru.xml"},
        {true, "ru", "https://u.example/", "https://u.example//win/beta/appcast_ru.xml"},
    };
    for (const auto& c : cases) {
        settings->setBetaTesting(c.beta);
        locale = c.locale;
        // The address and the language are handed over when the manager is configured, so each row
        // ends the previous set-up and configures again for its values to reach the library.
        manager->cleanup();
        manager->configure("TalvexVPN", "Talvex VPN", "4.1.24", c.url, "4.1.24");
        EXPECT_EQ(winshim::testing::updaterSettings().appcastUrl, c.expected);
        EXPECT_EQ(winshim::testing::updaterSettings().lang, c.locale);
    }
}

// The feed's 3.0 plays no part in the result: the program's 4.1.24 is weighed against the
// account's build. Against 4.1.3 the answer is 1, since 24 is more than 3, where a comparison as
// text would say the opposite. An empty or unreadable build gives 0, and then no version is
// reported; equal versions give 0 too but are reported.
TEST_F(UpdateManager, AutomaticChecksAnswerFromTheAccountsBuildVersion) {
    const struct {
        const char* build;
        int expected;
        bool reported;
    } cases[] = {
        {"4.1.25", -1, true},                      // the program is older, whatever the feed says
        {"4.1.24", 0, true},  {"4.1.3", 1, true},  // segments compare as numbers
        {"", 0, false},       {"not a version", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        manager->cleanup();
        configure(c.build);
        QStringList reported;
        // The handler keeps a reference to this row's list, so the connection must be cut before
        // the row ends.
        auto connection = QObject::connect(manager.get(), &AbstractUpdateManager::versionStringChanged,
                                           [&](QString v) { reported << v; });
        // Starts as true so that a false afterwards proves the call wrote it.
        bool usedDefault = true;
        // The comparison runs twice in each row, here for its value and below for the flag, which
        // is why a reported version is expected twice. The signal carries the feed's version, not
        // the account's build.
        EXPECT_EQ(winshim::testing::compareThroughProvider("4.1.24", "3.0"), c.expected);
        winshim::testing::compareThroughProvider("4.1.24", "3.0", &usedDefault);
        EXPECT_FALSE(usedDefault);
        // The signal is emitted on the library's thread, within the comparison, and the
        // handler above is called directly there.
        EXPECT_EQ(reported, (c.reported ? QStringList{"3.0", "3.0"} : QStringList{}));
        QObject::disconnect(connection);
    }

    // A real check: the feed offers 4.0.0, older than the program, yet the account's
    // build says there is an update.
    manager->cleanup();
    configure("4.1.25");
    QStringList reported;
    QObject::connect(manager.get(), &AbstractUpdateManager::versionStringChanged, [&](QString v) { reported << v; });
    manager->checkForUpdatesInBackground();
    const auto check = nextCheck();
    EXPECT_TRUE(check.ok) << check.error;
    EXPECT_FALSE(check.withUi);
    // Of the listed 4.0.0 and 3.9.1 the check takes the higher one.
    EXPECT_EQ(check.feedVersion, "4.0.0");
    EXPECT_FALSE(check.defaultComparator);
    EXPECT_TRUE(check.updateAvailable);
    // The signal comes from another thread, so its arrival is awaited before the list is compared.
    EXPECT_TRUE(tkxtest::spinUntil([&] { return !reported.isEmpty(); }, 5s));
    EXPECT_EQ(reported, QStringList{"4.0.0"});
}

// Two cases hand the decision back to the library: beta testing being on, and a check started by
// the user.
TEST_F(UpdateManager, BetaTestingAndManualChecksUseTheLibrarysComparison) {
    configure("4.1.25");
    bool usedDefault = false;
    settings->setBetaTesting(true);
    // The account's 4.1.25 would give -1 here as well, so the value alone proves nothing; the flag
    // tells which comparison was used.
    EXPECT_EQ(winshim::testing::compareThroughProvider("4.1.24", "4.2", &usedDefault), -1);
    EXPECT_TRUE(usedDefault);
    // Turned off again so that the manual check alone accounts for the library's comparison below.
    settings->setBetaTesting(false);

    // A manual check: the feed's own version decides (4.0.0 is older: no update), until
    // the library reports the end of the update; then automatic checks answer as before.
    manager->checkForUpdatesWithUi();
    const auto check = nextCheck();
    EXPECT_TRUE(check.withUi);
    EXPECT_TRUE(check.defaultComparator);
    EXPECT_FALSE(check.updateAvailable);
    // The flag still holds true from the beta comparison, so false here shows that the automatic
    // rule is back in force.
    winshim::testing::compareThroughProvider("4.1.24", "4.0.0", &usedDefault);
    EXPECT_FALSE(usedDefault);
}

// Asked for by the user, every outcome is shown in the library's window, in its language:
// the newer build with its version, no newer build, or the failure.
TEST_F(UpdateManager, ACheckTheUserAskedForShowsItsOutcome) {
    const struct {
        const char* name;
        const char* lang;
        tkxtest::ScriptedReply reply;
        // A part of the window's text, searched for rather than matched whole: the failure rows
        // give just a fragment.
        const char* expected;
    } cases[] = {
        {"newer",
         "en",
         {200, {}, appcast({"4.0.0", "4.2.7"}), "application/xml"},
         "A new version is available: Talvex VPN 4.2.7.\nYou have version 4.1.24."},
        {"up-to-date",
         "en",
         {200, {}, appcast({"4.0.0"}), "application/xml"},
         "You have the latest version: Talvex VPN 4.1.24."},
        {"failed", "en", {500, {}, "oops", "text/plain"}, "could not be retrieved"},
        {"newer-ru",
         "ru",
         {200, {}, appcast({"4.2.7"}), "application/xml"},
         "Доступна новая версия: Talvex VPN 4.2.7.\nУ вас установлена версия 4.1.24."},
        {"failed-ru", "ru", {500, {}, "oops", "text/plain"}, "Не удалось получить сведения"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be set before the manager is configured, and the feed is served under the same
        // language, because the manager derives the file name from it.
        locale = c.lang;
        server.reply("GET", std::string("/win/appcast_") + c.lang + ".xml", c.reply);
        manager->cleanup();
        configure("4.1.24");
        manager->checkForUpdatesWithUi();
        const auto check = nextCheck();
        EXPECT_NE(QString::fromStdString(check.shownText).indexOf(QString::fromUtf8(c.expected)), -1)
            << check.shownText;
        // The window itself, on the GUI thread, pictured for a look.
        QMessageBox* shown = nullptr;
        // The window lives on this thread, so the test waits while its events run. Comparing the
        // text makes sure that the window belongs to this check and not to the row before.
        EXPECT_TRUE(tkxtest::spinUntil(
            [&] {
                shown = qobject_cast<QMessageBox*>(winshim::testing::updateWindow());
                return shown && shown->text().toStdString() == check.shownText;
            },
            10s));
        // The expectation above does not end the test, so a row without its window stops here,
        // before the pointer is used.
        if (!shown || shown->text().toStdString() != check.shownText) continue;
        QDir().mkpath(TKX_APP_PICTURES_DIR);
        EXPECT_TRUE(shown->grab().save(QString(TKX_APP_PICTURES_DIR "/update-%1.png").arg(c.name)));
        shown->close();
    }
    // Checks nobody asked for show nothing.
    manager->checkForUpdatesInBackground();
    // The last row left the Russian feed answering 500, so this background check fails, and still
    // shows nothing.
    EXPECT_EQ(nextCheck().shownText, "");
}

// Covers a refused request, broken XML and a valid feed without builds. The account's build is
// newer than the program, so a readable feed would mean an update; a failed one must not.
TEST_F(UpdateManager, AFeedThatCannotBeReadIsReportedAndNothingElseIsFetched) {
    const struct {
        const char* what;
        tkxtest::ScriptedReply reply;
    } cases[] = {
        {"server error", {500, {}, "oops", "text/plain"}},
        {"not XML", {200, {}, "<rss><channel><item>", "application/xml"}},
        {"no build listed", {200, {}, appcast({}), "application/xml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.reply("GET", "/win/appcast_en.xml", c.reply);
        manager->cleanup();
        configure("4.1.25");
        manager->checkForUpdatesInBackground();
        const auto check = nextCheck();
        EXPECT_FALSE(check.ok);
        EXPECT_FALSE(check.error.empty());
        EXPECT_FALSE(check.updateAvailable);
    }
    // The manager stays configured from the last row; only the feed's content changes, and the
    // next check reads it afresh.
    server.reply("GET", "/win/appcast_en.xml", {200, {}, appcast({"9.0"}), "application/xml"});
    manager->checkForUpdatesInBackground();
    EXPECT_EQ(nextCheck().downloadUrl, "https://downloads.example/setup-9.0.exe") << "reported, never fetched";
    // The server belongs to this test alone, so its log holds the requests made since the test
    // began, and a download of the installer from it would show up as another path.
    for (const auto& request : server.requests()) EXPECT_EQ(request.path, "/win/appcast_en.xml");
}

TEST_F(UpdateManager, ClosingWaitsForThePermissionAtMostAWhile) {
    configure("4.1.25");
    int asked = 0;
    // Naming the manager as the context makes Qt run the handler on the manager's thread, which is
    // this one, so the counter needs no lock.
    QObject::connect(manager.get(), &AbstractUpdateManager::requestPermission2Close, manager.get(), [&] {
        ++asked;
        emit manager->permissionApproved();
    });
    // The library's callback blocks until it is answered, so it runs on another thread; called
    // here, it would hold up the very thread that has to answer.
    auto answer = std::async(std::launch::async, [] { return winshim::testing::callCanShutdown(); });
    // Asks with a zero wait instead of blocking in get(), which leaves this thread free to deliver
    // the request.
    EXPECT_TRUE(tkxtest::spinUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 10s))
        << "the approval ends the wait";
    EXPECT_EQ(answer.get(), 1);
    EXPECT_EQ(asked, 1);

    // Without an answer the library may close the program after the time-out all the same.
    manager = std::make_unique<WinSparkleUpdateManager>(
        settings, [this] { return locale; }, 200ms);
    // The new manager has none of the old one's connections, so nobody answers and the 200 ms
    // given to it run out.
    configure("4.1.25");
    auto late = std::async(std::launch::async, [] { return winshim::testing::callCanShutdown(); });
    EXPECT_TRUE(tkxtest::spinUntil([&] { return late.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_EQ(late.get(), 1);
}

// The request arrives before the loop runs, so the quit has to wait in the queue. The exit code
// tells the outcomes apart: 0 for the quit, 2 when the 10 s timer had to end the loop.
TEST_F(UpdateManager, AShutdownRequestQuitsTheApplicationFromItsOwnThread) {
    configure("4.1.25");
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, [&] { loop.exit(2); });
    winshim::testing::callShutdownRequest();
    EXPECT_EQ(loop.exec(), 0) << "the queued quit ends the running event loop";
    // A quit leaves every later event loop ending at once until the application's own
    // loop has run: one short run makes the test program usable again.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

}  // namespace

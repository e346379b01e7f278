// TalvexVPN's whole run in-process, as `main` runs it, started with a session a sign-in stored
// before and the account in the cache: the window's first frame shows the home page (no logo page
// before it), and what that picture does not need, the window icon, comes once it is on the
// screen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>

#include <fstream>
#include <memory>

#include "ApplicationHarness.h"
#include "app/TalvexProgram.h"
#include "testsupport/SpinUntil.h"
#include "web/CacheDataSource.h"

using namespace std::chrono_literals;

namespace {

TEST(StoredSessionStart, TheFirstFrameShowsTheHomePageAndTheWindowIconComesAfterIt) {
    TKXApplicationSetup setup;
    apptest::prepareRun("tkx-stored-session-", setup);
    QCoreApplication::setOrganizationName("TalvexVPN");
    QCoreApplication::setApplicationName("Talvex VPN");
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    ASSERT_TRUE(QDir().mkpath(data));
    // As a sign-in on the page stores it. The service need not know the session: the first frame
    // comes before any reply.
    std::ofstream((data + "/settings.ini").toStdString())
        << "[General]\nTokenKey=stored-session\nLoginKey=demo@tkx.test\nlanguage\\currentLocale=en_US\n";
    {
        // The account's replies as the session's last start kept them.
        CacheDataSource cache;
        cache.write("account", "account", R"({"paid_till": 1893456000, "app_id": "A-1", "site": "//tkx.test"})");
        cache.write("web-token", "web-token", R"({"token": "web"})");
    }
    std::string firstPage;
    bool iconBefore = true, iconAfter = false;
    setup.mainWindowShown = [&](QQuickWindow* window) {
        QPointer<QQuickWindow> guarded(window);
        auto first = std::make_shared<QMetaObject::Connection>();
        *first = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&, guarded, first] {
            QObject::disconnect(*first);
            iconBefore = !QGuiApplication::windowIcon().isNull();
            auto* stack = guarded->findChild<QQuickItem*>(QStringLiteral("stackView"));
            auto* page = stack ? stack->property("currentItem").value<QQuickItem*>() : nullptr;
            firstPage = page ? page->objectName().toStdString() : "(none)";
            QTimer::singleShot(0, guarded, [&] {
                iconAfter = tkxtest::spinUntil([] { return !QGuiApplication::windowIcon().isNull(); }, 20s);
                QCoreApplication::quit();
            });
        });
    };
    char name[] = "TalvexVPN";
    char* argv[] = {name, nullptr};
    int argc = 1;
    EXPECT_EQ(runTalvexVpn(argc, argv, setup), 0) << apptest::logText();
    EXPECT_EQ(firstPage, "HomeForm") << apptest::logText();
    EXPECT_FALSE(iconBefore) << "the window icon was set before the first frame";
    EXPECT_TRUE(iconAfter) << "no window icon after the first frame";
    apptest::endRun();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

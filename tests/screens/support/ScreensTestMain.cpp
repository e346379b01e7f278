// Test entry of the pages' tests, linked as an object into each test program (so no other main
// wins at link time): private folders for settings, caches, the emulated registry and the flag
// cache; a GUI application, offscreen unless a display is set; log lines captured for checks;
// a warning of our QML fails the test it came in (or the program, after the tests).
// The folders carry the repository tests' prefix, whose fixture the sign-in tests use and
// which checks it.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <QApplication>

#include <filesystem>
#include <string>

#include "WebTestSupport.h"
#include "rx/rx.h"
#include "testsupport/PrivateUserFolders.h"
#include "testsupport/QmlWarnings.h"

int main(int argc, char** argv) {
    const std::string root = tkxtest::usePrivateUserFolders("tkx-repository-test-screens-");
    webtest::setPrivateRoot(root);
    if (!::getenv("DISPLAY") && !::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    curl_global_init(CURL_GLOBAL_ALL);
    QGuiApplication::setOrganizationName("TalvexVPN");
    QGuiApplication::setApplicationName("Talvex VPN");
    int rc = 0;
    {
        // A QApplication: the test helpers built with the widgets module take the application as one.
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        webtest::installLogCapture();
        tkxtest::qmlwarnings::install();
        tkxtest::qmlwarnings::failTestsOnThem();
        rc = RUN_ALL_TESTS();
        // Worker threads end before the logger they write to goes away.
        rx::schedulers::wait_for_new_threads_to_end(std::chrono::seconds(10));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!tkxtest::qmlwarnings::noneLeft("after the tests") && rc == 0) rc = 1;
    }
    // Only the folder this program made, which holds nothing else.
    if (root.rfind("/tmp/tkx-repository-test-screens-", 0) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return rc;
}

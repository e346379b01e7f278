// Test entry of the pages' tests, linked as an object into each test program (so no other main
// wins at link time): private folders for settings, caches, the emulated registry and the flag
// cache; a widgets application as the program's, offscreen unless a display is set (Qt's test
// input helpers take the application for one when the widgets module is linked, as it is
// here); log lines captured for checks.
// The folders carry the repository tests' prefix, whose fixture the sign-in tests use and
// which checks it.
#include <QApplication>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "WebTestSupport.h"
#include "rx/rx.h"
#include "testsupport/PrivateUserFolders.h"

int main(int argc, char** argv) {
    const std::string root = tkxtest::usePrivateUserFolders("tkx-repository-test-screens-");
    webtest::setPrivateRoot(root);
    if (!::getenv("DISPLAY") && !::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    curl_global_init(CURL_GLOBAL_ALL);
    QApplication::setOrganizationName("TalvexVPN");
    QApplication::setApplicationName("Talvex VPN");
    int rc = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        webtest::installLogCapture();
        rc = RUN_ALL_TESTS();
        // Worker threads end before the logger they write to goes away.
        rx::schedulers::wait_for_new_threads_to_end(std::chrono::seconds(10));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Only the folder this program made, which holds nothing else.
    if (root.rfind("/tmp/tkx-repository-test-screens-", 0) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return rc;
}

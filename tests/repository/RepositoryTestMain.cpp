// Test entry of the repository's tests, compiled into each test program (so no other main
// can win at link time): private folders for the settings, the INI cache and the emulated
// registry; a Qt core application whose thread is the GUI thread; logging into a buffer.
#include "WebTestSupport.h"

#include "testsupport/PrivateUserFolders.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <rx/rx.h>
#include <QCoreApplication>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    const std::string root = tkxtest::usePrivateUserFolders("tkx-repository-test-");
    webtest::setPrivateRoot(root);
    curl_global_init(CURL_GLOBAL_ALL);
    QCoreApplication::setOrganizationName("TalvexVPN");
    QCoreApplication::setApplicationName("Talvex VPN");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    webtest::installLogCapture();
    const int rc = RUN_ALL_TESTS();
    // Worker threads end before the logger they write to goes away; what they handed to this
    // thread runs meanwhile.
    webtest::awaitWorkersEnded();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Only the folder this program made, which holds nothing else.
    if (root.rfind("/tmp/tkx-repository-test-", 0) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return rc;
}

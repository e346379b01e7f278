// Test entry of the web transport's tests: private folders for the settings, the INI
// cache and the emulated registry; a Qt core application for the DNS-over-TLS workers'
// threads and the GUI-thread deliveries; debug logging into a buffer.
#include "WebTestSupport.h"

#include "testsupport/PrivateUserFolders.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <rx/rx.h>
#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    webtest::setPrivateRoot(tkxtest::usePrivateUserFolders("tkx-web-test-"));
    curl_global_init(CURL_GLOBAL_ALL);
    QCoreApplication::setOrganizationName("TalvexVPN");
    QCoreApplication::setApplicationName("Talvex VPN");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    webtest::installLogCapture();
    const int rc = RUN_ALL_TESTS();
    // The last DNS-over-TLS threads end and their objects are deleted, and the pipelines'
    // worker threads end, before the logger they write to goes away.
    webtest::awaitQueryThreadsEnded();
    webtest::awaitWorkersEnded();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Only the folder this program made, which holds nothing else.
    const std::string root = webtest::privateRoot();
    if (root.rfind("/tmp/tkx-web-test-", 0) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return rc;
}

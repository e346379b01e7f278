// The server and the test CA as Qt's network stack sees them: most of the
// system's clients are built on it.
#include "testsupport/HttpsServer.h"
#include "testsupport/TestCa.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

using namespace std::chrono_literals;
using tkxtest::HttpsServer;
using tkxtest::ScriptedReply;

namespace {

// Fetches from the scripted server through QNetworkAccessManager and checks the error Qt reports
// for a good reply, a body cut short and an untrusted certificate. get() makes the asynchronous
// request blocking by running a local event loop until the reply finishes, then copies out the
// error and the body.
struct Got {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
};

Got get(QNetworkAccessManager& nam, const std::string& url) {
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Replaces the default list instead of adding to it, so certificates trusted by the system
    // play no part.
    ssl.setCaCertificates(
        QSslCertificate::fromPath(QString::fromStdString(tkxtest::TestCa::instance().caBundlePath())));
    request.setSslConfiguration(ssl);
    QNetworkReply* reply = nam.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Bounds the wait at 10 s, so a reply that never finishes cannot hang the test.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    // Both are taken before the reply is deleted, as the body still lies in its buffer.
    Got got{reply->error(), reply->readAll()};
    delete reply;
    return got;
}

}  // namespace

TEST(QtClient, TrustsTheCaRefusesSelfSignedAndSeesCutOffBodies) {
    int argc = 1;
    char name[] = "support_qt_test";
    char* argv[] = {name, nullptr};
    // Event loops and network access need an application object. Being declared first, it is
    // destroyed last.
    QCoreApplication app(argc, argv);
    QNetworkAccessManager nam;

    HttpsServer server;
    server.reply("GET", "/ok", {200, {}, "fine"});
    ScriptedReply cut;
    cut.body = std::string(2000, 'c');
    cut.cutAfter = 500;
    server.reply("GET", "/cut", cut);

    const Got ok = get(nam, server.baseUrl() + "/ok");
    EXPECT_EQ(ok.error, QNetworkReply::NoError);
    EXPECT_EQ(ok.body, "fine");
    // 2000 bytes are announced and 500 sent. The test asks only for some error, not a particular
    // one.
    EXPECT_NE(get(nam, server.baseUrl() + "/cut").error, QNetworkReply::NoError);

    const auto self = tkxtest::TestCa::instance().issueSelfSigned({"127.0.0.1"});
    HttpsServer untrusted(self.certPath, self.keyPath);
    untrusted.reply("GET", "/ok", {});
    EXPECT_EQ(get(nam, untrusted.baseUrl() + "/ok").error, QNetworkReply::SslHandshakeFailedError);
    // The servers go first while the client still holds idle keep-alive
    // connections: their destructors must not wait for those.
}

// The push bridge with the real receiver `tkxfb` against the push-service simulator, and
// the daemon simulator answering its StopTkxfb calls through the real daemon client.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <mutex>

#include "AppTestEnvironment.h"
#include "PushSimulator.h"
#include "SimDaemon.h"
#include "daemon/DaemonChannel.h"
#include "daemon/ServiceExecuter.h"
#include "daemon/Tkxd.h"
#include "pushbridge/FirebaseImpl.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestCa.h"

using namespace std::chrono_literals;

namespace {

class RealReceiver : public ::testing::Test {
 protected:
    RealReceiver() : push(tkxtest::TestCa::instance().serverCertPath(), tkxtest::TestCa::instance().serverKeyPath()) {
        daemon.start({"--connect-ms", "0", "--disconnect-ms", "0", "--handshake-ms", "0"});
        tkxd = std::make_shared<Tkxd>(makeDaemonChannel(ServiceExecuter::getCreds().as_blocking().first()), 5s);
        // The receiver reaches the simulator through these, from the bridge's environment.
        qputenv("TKXFB_PUSH_HTTPS_PORT", QByteArray::number(push.httpsPort()));
        qputenv("TKXFB_PUSH_MCS_PORT", QByteArray::number(push.mcs().port()));
        qputenv("TKXFB_PUSH_CA_BUNDLE", QByteArray::fromStdString(tkxtest::TestCa::instance().caBundlePath()));
        // The bridge runs on this thread: a wait for a login must not stop its watchdog.
        push.mcs().setWaitPump([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
    }

    std::unique_ptr<FirebaseImpl> makeBridge() {
        PushBridgeLinks links;
        links.registerPush = [this](const std::string& session, const std::string& token) {
            std::lock_guard<std::mutex> lock(mutex);
            registrations.push_back({session, token});
            return rx::observable<>::just(true);
        };
        auto client = tkxd;
        links.stopReceiver = [client] { return client->stopTkxfb(); };
        links.endsSession = [](const std::exception_ptr&) { return false; };
        links.sessionEnded = [](const std::exception_ptr&) {};
        links.receiverProgram = QString::fromStdString(tkxtest::appDir() + "/tkxfb");
        links.logFolder = dir.qpath() + "/logs";
        links.settingsPath = settingsPath;
        // A receiver that starts while its predecessor still ends gives way at once: the
        // next watchdog tick starts another. Long enough for a start on a loaded machine.
        links.watchdogMs = 2000;
        auto bridge = std::make_unique<FirebaseImpl>(links, apptest::mainThread());
        QObject::connect(bridge.get(), &FirebaseImpl::handleTextMessage,
                         [this](QString title, QString text) { texts << title + "|" + text; });
        return bridge;
    }

    std::vector<std::pair<std::string, std::string>> registered() {
        std::lock_guard<std::mutex> lock(mutex);
        return registrations;
    }

    std::string logs() const {
        std::string all;
        for (const QString& name : QDir(dir.qpath() + "/logs").entryList(QDir::Files)) {
            QFile f(dir.qpath() + "/logs/" + name);
            if (f.open(QIODevice::ReadOnly)) all += f.readAll().toStdString();
        }
        return all;
    }

    tkxtest::TempDir dir;
    QString settingsPath = dir.qpath() + "/tkxfb.ini";
    SimDaemon daemon;
    pushsim::PushSimulator push;
    std::shared_ptr<Tkxd> tkxd;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> registrations;
    QStringList texts;
};

TEST_F(RealReceiver, RegistersDeliversAndRegistersAfreshAfterSignOut) {
    auto bridge = makeBridge();
    bridge->initialize("session-1");
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !registered().empty(); }, 30s)) << logs();
    EXPECT_EQ(registered()[0].first, "session-1");
    EXPECT_FALSE(registered()[0].second.empty());
    EXPECT_EQ(daemon.requests("StopTkxfb").size(), 1u) << "the daemon stops a running receiver before each start";

    ASSERT_TRUE(push.mcs().waitForLogins(1, 20s)) << logs();
    push.push(R"({"data":{"event":"textMessage","title":"Hello","text":"from the service"}})");
    EXPECT_TRUE(tkxtest::spinUntil([&] { return !texts.isEmpty(); }, 20s)) << logs();
    EXPECT_EQ(texts, QStringList{"Hello|from the service"});

    // A new start of the same session: the stored, acknowledged token is not sent again.
    const std::size_t logins = push.mcs().logins().size();
    bridge->initialize("session-1");
    ASSERT_TRUE(tkxtest::spinUntil([&] { return push.mcs().logins().size() > logins; }, 30s)) << logs();
    EXPECT_EQ(registered().size(), 1u);

    // Signed out: the receiver's file is gone, so the next start registers afresh.
    bridge->stop();
    EXPECT_FALSE(QFile::exists(settingsPath));
    bridge->initialize("session-2");
    ASSERT_TRUE(tkxtest::spinUntil([&] { return registered().size() == 2; }, 30s)) << logs();
    EXPECT_EQ(registered()[1].first, "session-2");
    EXPECT_NE(registered()[1].second, registered()[0].second);
    EXPECT_TRUE(push.violations().empty());
}

}  // namespace

// The push bridge against a stand-in receiver (a Python program whose frames `struct`
// packs): the authenticated link, frames in any pieces, the events, the token
// registration and its faults, and restarts that never pile up.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "AppTestEnvironment.h"
#include "pushbridge/FirebaseImpl.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"

using namespace std::chrono_literals;

namespace {

// What the repository raises for a reply that says the session is over.
struct SessionOver : std::exception {};

struct Launch {
    int port = 0;
    int secretLength = 0;
    QStringList arguments;
};

class PushBridge : public ::testing::Test {
 protected:
    PushBridge() {
        qputenv("FAKE_RECEIVER_REPORT", QByteArray::fromStdString(report));
        qputenv("FAKE_RECEIVER_SCENARIO", "idle");
    }

    PushBridgeLinks links() {
        PushBridgeLinks l;
        l.registerPush = [this](const std::string& session, const std::string& token) {
            return rx::observable<>::defer([this, session, token] {
                std::lock_guard<std::mutex> lock(mutex);
                registrations.push_back(session + "|" + token);
                if (registerReplies.empty()) return rx::observable<>::just(true);
                auto reply = registerReplies.front();
                registerReplies.erase(registerReplies.begin());
                return reply;
            });
        };
        l.stopReceiver = [this] {
            ++stopCalls;
            return stopReply;
        };
        l.endsSession = [](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const SessionOver&) {
                return true;
            } catch (...) {
                return false;
            }
        };
        l.sessionEnded = [this](const std::exception_ptr&) { ++sessionEnds; };
        l.receiverProgram = QStringLiteral(FAKE_RECEIVER);
        l.logFolder = dir.qpath() + "/log folder";
        l.settingsPath = settingsPath;
        l.watchdogMs = watchdogMs;
        l.registerRetryMs = registerRetryMs;
        return l;
    }

    std::unique_ptr<FirebaseImpl> makeBridge() {
        auto bridge = std::make_unique<FirebaseImpl>(links(), apptest::mainThread());
        FirebaseImpl* b = bridge.get();
        auto add = [this](QString line) { events << line; };
        QObject::connect(b, &FirebaseImpl::logout, [add] { add("logout"); });
        QObject::connect(b, &FirebaseImpl::refreshLocations, [add] { add("refreshLocations"); });
        QObject::connect(b, &FirebaseImpl::refreshSubscription, [add] { add("refreshSubscription"); });
        QObject::connect(b, &FirebaseImpl::updateUrls, [add] { add("updateUrls"); });
        QObject::connect(b, &FirebaseImpl::updateTemplates, [add] { add("updateTemplates"); });
        QObject::connect(b, &FirebaseImpl::updateDomain, [add](QString d) { add("updateDomain|" + d); });
        QObject::connect(b, &FirebaseImpl::handleSupportMessage, [add](QString title, QString text, int id) {
            add(QString("support|%1|%2|%3").arg(title, text).arg(id));
        });
        QObject::connect(b, &FirebaseImpl::handleTextMessage,
                         [add](QString title, QString text) { add("text|" + title + "|" + text); });
        QObject::connect(b, &FirebaseImpl::handleOpenPaymentPage,
                         [add](QString title, QString text) { add("payment|" + title + "|" + text); });
        QObject::connect(b, &FirebaseImpl::stopVpn, [add] { add("stopVpn"); });
        return bridge;
    }

    std::vector<Launch> launches() const {
        std::vector<Launch> out;
        std::ifstream in(report);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("start ", 0) != 0) continue;
            std::istringstream fields(line.substr(6));
            Launch l;
            std::string args;
            fields >> l.port >> l.secretLength;
            std::getline(fields >> std::ws, args);
            l.arguments = QString::fromStdString(args).split('|');
            out.push_back(l);
        }
        return out;
    }

    std::string reportText() const {
        std::ifstream in(report);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    int reportCount(const std::string& wanted) const {
        std::ifstream in(report);
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line == wanted;
        return n;
    }

    std::vector<std::string> registered() {
        std::lock_guard<std::mutex> lock(mutex);
        return registrations;
    }

    tkxtest::TempDir dir;
    std::string report = dir.file("receiver.log");
    QString settingsPath = dir.qpath() + "/tkxfb.ini";
    QStringList events;
    // Beyond the longest wait of a test: the watchdog never replaces a receiver in a test
    // that does not wait for it to. The tests of the watchdog shorten it.
    int watchdogMs = 120000;
    int registerRetryMs = 50;
    std::atomic<int> stopCalls{0};
    std::atomic<int> sessionEnds{0};
    rx::observable<bool> stopReply = rx::observable<>::just(true);
    std::mutex mutex;
    std::vector<std::string> registrations;
    std::vector<rx::observable<bool>> registerReplies;
};

// A watchdog period that a receiver comfortably connects within, even on a loaded machine
// (the stand-in's interpreter takes a fraction of a second to start). Tests with it still
// pass when a receiver misses its period: the next one is given another.
constexpr int kConnectsWithinMs = 3000;

const QString kFirst = QStringLiteral(
    "{\"data\":{\"event\":\"textMessage\",\"title\":\"first \u00e9t\u00e9\",\"text\":\"\U0001F600 body\"}}");

TEST_F(PushBridge, StartsTheReceiverWithItsOwnSecretAndArgumentsAsAList) {
    auto bridge = makeBridge();
    bridge->initialize("session");
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !launches().empty(); }, 10s));
    const Launch launch = launches().front();
    EXPECT_EQ(launch.secretLength, 64);  // 32 random bytes, as hex
    EXPECT_EQ(launch.arguments,
              QStringList({"--logFolder=" + dir.qpath() + "/log folder", QString("--serverName=%1").arg(launch.port),
                           "--settingsIni=" + settingsPath}));
    EXPECT_FALSE(launch.arguments.join(' ').contains("TKXFB")) << "the secret stays off the command line";
    EXPECT_EQ(stopCalls, 1) << "the daemon stops any running receiver first";
}

TEST_F(PushBridge, ActsOnEveryFrameHoweverTheBytesArrive) {
    for (const char* scenario : {"two-in-one-write", "three-writes"}) {
        SCOPED_TRACE(scenario);
        events.clear();
        qputenv("FAKE_RECEIVER_SCENARIO", scenario);
        qputenv("FAKE_RECEIVER_MESSAGE", kFirst.toUtf8());
        auto bridge = makeBridge();
        bridge->initialize("session");
        QStringList expected{"text|first \u00e9t\u00e9|\U0001F600 body"};
        if (std::string(scenario) == "two-in-one-write") expected << "text|second \u00e9t\u00e9|\U0001F600 body";
        EXPECT_TRUE(tkxtest::spinUntil([&] { return events.size() >= expected.size(); }, 20s));
        EXPECT_EQ(events, expected);
    }
}

TEST_F(PushBridge, DropsALinkWithoutTheSecretAndStartsAnotherReceiver) {
    watchdogMs = kConnectsWithinMs;
    for (const char* scenario : {"wrong-secret", "no-secret"}) {
        SCOPED_TRACE(scenario);
        QFile::remove(QString::fromStdString(report));
        events.clear();
        qputenv("FAKE_RECEIVER_SCENARIO", scenario);
        qputenv("FAKE_RECEIVER_MESSAGE", kFirst.toUtf8());
        auto bridge = makeBridge();
        bridge->initialize("session");
        // Dropped at once; the watchdog then starts a new receiver on a new port.
        EXPECT_TRUE(tkxtest::spinUntil([&] { return reportCount("closed") >= 1 && launches().size() >= 2; }, 60s))
            << launches().size() << " launches";
        EXPECT_TRUE(events.isEmpty()) << events.join(", ").toStdString();
        const auto all = launches();
        ASSERT_GE(all.size(), 2u);
        EXPECT_NE(all[0].port, all[1].port);
        // The first start's server is closed: nobody can connect to it any more.
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(all[0].port));
        EXPECT_FALSE(late.waitForConnected(2000));
    }
}

TEST_F(PushBridge, ActsOnTheFramesBeforeAMalformedOneThenDropsTheLink) {
    qputenv("FAKE_RECEIVER_SCENARIO", "then-malformed");
    qputenv("FAKE_RECEIVER_MESSAGE", kFirst.toUtf8());
    auto bridge = makeBridge();
    bridge->initialize("session");
    EXPECT_TRUE(tkxtest::spinUntil([&] { return reportCount("closed") == 1; }, 10s));
    EXPECT_EQ(events, QStringList{"text|first \u00e9t\u00e9|\U0001F600 body"});
}

TEST_F(PushBridge, AcceptsOneConnectionPerStart) {
    qputenv("FAKE_RECEIVER_SCENARIO", "second-connection");
    qputenv("FAKE_RECEIVER_MESSAGE", kFirst.toUtf8());
    auto bridge = makeBridge();
    bridge->initialize("session");
    // The stand-in reports on its second connection before it sends the message.
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !events.isEmpty(); }, 60s));
    // Refused outright, or taken from the queue and closed when both came at once.
    EXPECT_EQ(reportCount("second refused") + reportCount("second closed"), 1);
    EXPECT_EQ(events, QStringList{"text|first \u00e9t\u00e9|\U0001F600 body"});
    EXPECT_EQ(launches().size(), 1u) << "the accepted link stays up";
}

TEST_F(PushBridge, TurnsEachEventIntoItsSignal) {
    const QStringList messages{
        R"({"data":{"event":"logout"}})",
        R"({"data":{"event":"refresh_locations"}})",
        R"({"data":{"event":"refresh_subscription"}})",
        R"({"data":{"event":"update_domain","domain":"api.example"}})",
        R"({"data":{"event":"update_domain"}})",
        R"({"data":{"event":"update_urls"}})",
        R"({"data":{"event":"refresh_templates"}})",
        R"({"data":{"event":"textMessage","title":"T","text":"X"}})",
        R"({"data":{"event":"supportMessage","title":"S","text":"Y","id":12}})",
        R"({"data":{"event":"supportMessage","title":"S","text":"Y","id":"12"}})",
        R"({"data":{"event":"open_payments","title":"P","text":"Z"}})",
        R"({"data":{"event":"stop_vpn"}})",
        R"({"data":{"event":"Logout"}})",
        R"({"data":{"event":"unknown"}})",
        R"({"data":{}})",
        R"({"data":["event","logout"]})",
        R"({"event":"logout"})",
        R"(not json)",
        R"(["a"])",
        R"({"data":{"event":"stop_vpn"}})",
    };
    const QString file = dir.qpath() + "/messages.json";
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(QJsonArray::fromStringList(messages)).toJson());
    out.close();
    qputenv("FAKE_RECEIVER_SCENARIO", "messages");
    qputenv("FAKE_RECEIVER_MESSAGES", file.toUtf8());

    auto bridge = makeBridge();
    bridge->initialize("session");
    const QStringList expected{"logout",         "refreshLocations", "refreshSubscription", "updateDomain|api.example",
                               "updateDomain|",  "updateUrls",       "updateTemplates",     "text|T|X",
                               "support|S|Y|12", "support|S|Y|0",    "payment|P|Z",         "stopVpn",
                               "stopVpn"};
    EXPECT_TRUE(tkxtest::spinUntil([&] { return events.size() >= expected.size(); }, 20s));
    EXPECT_EQ(events, expected);
}

TEST_F(PushBridge, RegistersTheTokenUntilTheServiceAcceptsIt) {
    // A transport error, then a refusal (false), then acceptance.
    registerReplies = {rx::observable<>::error<bool>(std::runtime_error("offline")), rx::observable<>::just(false)};
    qputenv("FAKE_RECEIVER_SCENARIO", "token");
    qputenv("FAKE_RECEIVER_TOKEN", "token-1");
    auto bridge = makeBridge();
    bridge->initialize("session");
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] { return QSettings(settingsPath, QSettings::IniFormat).contains("GUI_REGISTERED_TOKEN_SHA256"); }, 20s));
    // Accepted: no attempt follows within several retry delays.
    tkxtest::spinFor(std::chrono::milliseconds(4 * registerRetryMs));
    EXPECT_EQ(registered(), std::vector<std::string>(3, "session|token-1"));

    // The receiver stored that token: the next start has nothing to register. A
    // registration would be under way before the receiver was even started.
    QSettings(settingsPath, QSettings::IniFormat).setValue("CREDENTIALS_KEY1/TOKEN_KEY", "token-1");
    qputenv("FAKE_RECEIVER_SCENARIO", "idle");
    bridge = makeBridge();
    bridge->initialize("session-2");
    ASSERT_TRUE(tkxtest::spinUntil([&] { return launches().size() >= 2; }, 20s));
    EXPECT_EQ(registered().size(), 3u);
}

TEST_F(PushBridge, RegistersAStoredTokenTheServiceNeverAcknowledged) {
    // A registration that had not succeeded when the program ended: the receiver
    // keeps its token and will not send it again.
    QSettings(settingsPath, QSettings::IniFormat).setValue("CREDENTIALS_KEY1/TOKEN_KEY", "stored-token");
    auto bridge = makeBridge();
    bridge->initialize("session");
    EXPECT_TRUE(tkxtest::spinUntil([&] { return !registered().empty(); }, 10s));
    EXPECT_EQ(registered(), std::vector<std::string>{"session|stored-token"});
}

// The receiver's file, damaged so that Qt's INI reader would ask for gigabytes (it ended the
// program): it is kept aside, said once, and the receiver starts as on a first run.
TEST_F(PushBridge, ADamagedReceiverFileIsKeptAsideAndNothingIsRegistered) {
    const QByteArray damaged("[General]\nzzz=@Variant(\\0\\0\\0\\t^\\0\\0)\n");
    {
        QFile file(settingsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    apptest::takeWarnings();
    auto bridge = makeBridge();
    bridge->initialize("session");
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !launches().empty(); }, 20s));
    EXPECT_TRUE(registered().empty());
    const QStringList kept = QDir(dir.qpath()).entryList({"tkxfb.ini.damaged-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile keptFile(dir.qpath() + "/" + kept.first());
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), damaged);
    const QStringList warnings = apptest::takeWarnings().filter("is damaged");
    EXPECT_EQ(warnings.size(), 1) << warnings.join("\n").toStdString();
}

// A receiver ended between creating the lock beside its file and filling it in: Qt made the
// acknowledgement wait out the lock's stale time (30 s). The bridge removes that lock before it
// starts a receiver, once, and the acknowledgement lands at once.
TEST_F(PushBridge, ALockThatNamesNoOwnerDoesNotHoldUpTheAcknowledgement) {
    const QString lockPath = settingsPath + ".lock";
    {
        QFile lock(lockPath);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    }
    apptest::takeWarnings();
    qputenv("FAKE_RECEIVER_SCENARIO", "token");
    qputenv("FAKE_RECEIVER_TOKEN", "token-1");
    auto bridge = makeBridge();
    bridge->initialize("session");
    EXPECT_TRUE(tkxtest::spinUntil(
        [&] { return QSettings(settingsPath, QSettings::IniFormat).contains("GUI_REGISTERED_TOKEN_SHA256"); }, 10s))
        << "well within the stale time";
    EXPECT_FALSE(QFile::exists(lockPath));
    EXPECT_EQ(apptest::takeWarnings().filter("names no owner").size(), 1);
}

TEST_F(PushBridge, RegistersATokenWhoseFrameWentWithAReplacedLink) {
    // The receiver saved its new token, but the link was given up (here by a new
    // sign-in) before the token's frame came; the receivers after it find the token
    // stored and send none.
    qputenv("FAKE_RECEIVER_SCENARIO", "stored-then-late");
    qputenv("FAKE_RECEIVER_TOKEN", "late-token");
    auto bridge = makeBridge();
    bridge->initialize("session");
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] { return QSettings(settingsPath, QSettings::IniFormat).contains("CREDENTIALS_KEY1/TOKEN_KEY"); }, 30s));
    EXPECT_TRUE(registered().empty());

    bridge->initialize("session");
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] { return QSettings(settingsPath, QSettings::IniFormat).contains("GUI_REGISTERED_TOKEN_SHA256"); }, 30s))
        << launches().size() << " launches";
    EXPECT_EQ(registered(), std::vector<std::string>{"session|late-token"});
    EXPECT_TRUE(tkxtest::spinUntil([&] { return reportCount("closed") == 1 && launches().size() == 2; }, 30s))
        << "the first link went before its token's frame:\n"
        << reportText();
}

TEST_F(PushBridge, AnEndedSessionEndsTheRegistration) {
    registerReplies = {rx::observable<>::error<bool>(SessionOver())};
    qputenv("FAKE_RECEIVER_SCENARIO", "token");
    auto bridge = makeBridge();
    bridge->initialize("session");
    ASSERT_TRUE(tkxtest::spinUntil([&] { return sessionEnds == 1; }, 20s));
    tkxtest::spinFor(std::chrono::milliseconds(6 * registerRetryMs));  // no retry follows
    EXPECT_EQ(registered().size(), 1u);
    EXPECT_EQ(sessionEnds, 1);
    EXPECT_FALSE(QSettings(settingsPath, QSettings::IniFormat).contains("GUI_REGISTERED_TOKEN_SHA256"));
}

// Daemon stop calls that each answer only when the test lets one through; they count
// how many were made and how many were in flight at once. Shared with the calls, which
// may still run on their threads when a test ends.
struct HeldCalls : std::enable_shared_from_this<HeldCalls> {
    std::mutex mutex;
    std::condition_variable changed;
    int made = 0;
    int inFlight = 0;
    int mostInFlight = 0;
    int permits = 0;

    void release(int n = 1) {
        std::lock_guard<std::mutex> lock(mutex);
        permits += n;
        changed.notify_all();
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return made;
    }
    int running() {
        std::lock_guard<std::mutex> lock(mutex);
        return inFlight;
    }
    int most() {
        std::lock_guard<std::mutex> lock(mutex);
        return mostInFlight;
    }
    rx::observable<bool> call() {
        return rx::observable<>::create<bool>([self = shared_from_this()](rx::subscriber<bool> s) {
            {
                std::unique_lock<std::mutex> lock(self->mutex);
                ++self->made;
                self->mostInFlight = std::max(self->mostInFlight, ++self->inFlight);
                self->changed.wait(lock, [&] { return self->permits > 0; });
                --self->permits;
                --self->inFlight;
            }
            s.on_next(true);
            s.on_completed();
        });
    }
};

// The watchdog at work: a receiver that never connects, a short watchdog period, and stop calls
// held until the test lets them through.
class PushBridgeWatchdog : public PushBridge {
 protected:
    PushBridgeWatchdog() {
        qputenv("FAKE_RECEIVER_SCENARIO", "no-connect");
        watchdogMs = 200;
        stopReply = held->call();
    }

    // A bridge signed in: its first stop call goes out and is held.
    std::unique_ptr<FirebaseImpl> signedInBridge() {
        auto bridge = makeBridge();
        bridge->initialize("session");
        return bridge;
    }

    std::shared_ptr<HeldCalls> held = std::make_shared<HeldCalls>();
};

TEST_F(PushBridgeWatchdog, OneRestartAtATimeAndNoneAfterStop) {
    auto bridge = signedInBridge();
    bridge->initialize("session");  // while the first stop call is in flight
    ASSERT_TRUE(tkxtest::spinUntil([&] { return held->count() == 1; }, 20s));

    // Signed out before the call ends: its start is stale and dropped. Had it run, it
    // would have started a receiver and the watchdog, whose next tick makes a call.
    bridge->stop();
    held->release();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return held->running() == 0; }, 20s));
    tkxtest::spinFor(std::chrono::milliseconds(3 * watchdogMs));
    EXPECT_EQ(held->count(), 1) << "no second call, neither stacked nor from a stale start";
    EXPECT_TRUE(launches().empty());

    // The next sign-in starts the receiver again.
    held->release(1000);
    bridge->initialize("session");
    EXPECT_TRUE(tkxtest::spinUntil([&] { return !launches().empty(); }, 20s));
    EXPECT_EQ(held->most(), 1);
}

TEST_F(PushBridgeWatchdog, ReplacesAReceiverThatNeverConnects) {
    // Ticks while a stop call is in flight must not stack calls or starts.
    auto bridge = signedInBridge();
    std::set<int> ports;
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(tkxtest::spinUntil([&] { return held->count() == start; }, 20s));
        // Several watchdog periods while the call is held (the timers run from the
        // second call on) add no call of their own.
        tkxtest::spinFor(std::chrono::milliseconds(3 * watchdogMs));
        EXPECT_EQ(held->count(), start);
        // The call's end starts one receiver, on a port of its own; as it never
        // connects, the watchdog replaces it with the next call.
        held->release();
        ASSERT_TRUE(tkxtest::spinUntil([&] { return static_cast<int>(launches().size()) >= start; }, 20s));
        EXPECT_EQ(static_cast<int>(launches().size()), start);
        ports.insert(launches().back().port);
    }
    EXPECT_EQ(ports.size(), 3u);
    EXPECT_EQ(held->most(), 1);

    // stop() forgets the receiver's settings file.
    QSettings(settingsPath, QSettings::IniFormat).setValue("PERSISTENT_IDS", "x");
    bridge->stop();
    EXPECT_FALSE(QFile::exists(settingsPath));
    held->release(1000);
}

}  // namespace

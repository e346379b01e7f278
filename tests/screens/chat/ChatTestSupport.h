// The chat tests' peer and folders: a web executer (over the real settings, in the test
// program's private folders) pointed at the harness's scriptable HTTPS server on loopback,
// the sign-out funnel the chat's parts are given, and helpers for the logs folder and for
// reading what was sent.
#pragma once

#include "ChatServices.h"
#include "WebExecuterFixture.h"
#include "repository/LogoutException.h"
#include "settings/FlatIniCache.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/TestCa.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

#include <atomic>
#include <string>

namespace chattest {

using namespace webtest;

class ChatFixture : public WebExecuterFixture {
 protected:
    void SetUp() override {
        WebExecuterFixture::SetUp();
        makeExecuter();
        executer->setDomain("127.0.0.1:" + std::to_string(server.port()));
        QDir(logsFolder()).removeRecursively();
        QDir().mkpath(logsFolder());
    }

    void TearDown() override { WebExecuterFixture::TearDown(); }

    static QString logsFolder() { return dataFolder() + "/logs"; }
    static std::function<QString()> logsFolderOfTest() {
        return [] { return logsFolder(); };
    }
    static QString dataFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation); }

    static void writeLog(const QString& name, const QByteArray& bytes) {
        QFile f(logsFolder() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // The JSON body of a recorded request.
    static nlohmann::json bodyOf(const tkxtest::RecordedRequest& r) { return nlohmann::json::parse(r.body); }

    // What the application's funnel would have turned into a forced sign-out.
    std::atomic<int> logouts{0};
    // The funnel the chat's parts are given: counts sign-outs, hands other failures on.
    ChatErrorFunnel rethrowLogout = [this](std::exception_ptr error, const ErrorHandler& handler) {
        try {
            std::rethrow_exception(error);
        } catch (const LogoutException&) {
            ++logouts;
        } catch (std::exception& e) {
            if (handler) handler(e);
        }
    };
    tkxtest::HttpsServer server;
};

}  // namespace chattest

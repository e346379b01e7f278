// What the receiver's log file tells whoever reads a support request: its registration, its
// login and every refusal reach the file (at info or warning, the levels it keeps), a damaged
// settings file is set aside with one warning, and no secret is ever written.
#include "LinkTestSupport.h"

#include "Base64Url.h"
#include "CredentialsFile.h"

#include "testsupport/SpinUntil.h"
#include "testsupport/TestCa.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using Keys = std::vector<std::string>;
using pushsim::Endpoint;
using pushsim::Fault;
using pushsim::LoginMode;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string logOf(const tkxtest::TempDir& dir) { return readFile(dir.file("tkxfb.log")); }

bool hasAll(const std::string& log, const Keys& lines) {
    for (const auto& line : lines)
        if (log.find(line) == std::string::npos) return false;
    return true;
}

std::size_t count(const std::string& log, const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

TEST(ReceiverLog, RegistrationAndLoginAreLoggedWithoutSecrets) {
    tkxtest::TempDir dir;
    const auto& ca = tkxtest::TestCa::instance();
    pushsim::PushSimulator sim(ca.serverCertPath(), ca.serverKeyPath());
    GuiEnd gui;
    const std::string settings = dir.file("tkxfb.ini");
    ReceiverRun run(sim, gui.port(), settings, dir.path(), frameSecret());
    ASSERT_TRUE(gui.waitForFrames(2, 20s)) << run.output();
    ASSERT_TRUE(sim.mcs().waitForLogins(1, 20s)) << run.output();
    const Keys expected = {"][info] << tkxfb: start initialization", "][info] Firebase initialized and registered!",
                           "][info] <<<<<<<<<<<<<<< Firebase initialized, now listening!",
                           "][info] SSL connection established, sending login request...",
                           "][info] Login successful, connection established!"};
    // Info lines reach the file with the periodic flush.
    EXPECT_TRUE(tkxtest::spinUntil([&] { return hasAll(logOf(dir), expected); }, 20s)) << logOf(dir);
    gui.closeLink();
    EXPECT_EQ(run.waitForExit(10s), 0) << run.output();

    const auto stored = loadCredentials(QString::fromStdString(settings));
    ASSERT_TRUE(stored.has_value());
    const std::string log = logOf(dir);
    for (const std::string& secret : {stored->token, stored->androidId, stored->securityToken,
                                      base64UrlEncode(stored->privateKey), base64UrlEncode(stored->authSecret)})
        EXPECT_EQ(log.find(secret), std::string::npos) << "a secret in the log";
}

struct Refusal {
    const char* name;
    Endpoint endpoint;
    Fault fault;
    LoginMode login;
    Keys warnings;
};

class ReceiverLogRefusal : public ::testing::TestWithParam<Refusal> {};

// Each refusal ends the run (as it always did) and now leaves its trace: warnings are written
// at once, so they are in the file when the program has ended.
TEST_P(ReceiverLogRefusal, IsLoggedAsAWarning) {
    const auto& c = GetParam();
    tkxtest::TempDir dir;
    const auto& ca = tkxtest::TestCa::instance();
    pushsim::PushSimulator sim(ca.serverCertPath(), ca.serverKeyPath());
    sim.setFault(c.endpoint, c.fault);
    sim.mcs().setLoginMode(c.login);
    GuiEnd gui;
    ReceiverRun run(sim, gui.port(), dir.file("tkxfb.ini"), dir.path(), frameSecret());
    EXPECT_EQ(run.waitForExit(20s), 0) << run.output();
    const std::string log = logOf(dir);
    for (const auto& line : c.warnings) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReceiverLogRefusal,
    ::testing::Values(Refusal{"RegistrationRefused",
                              Endpoint::Gcm,
                              Fault::ErrorReply,
                              LoginMode::Accept,
                              {"][warning] Firebase Error occured :  \"error occured: "}},
                      Refusal{"LoginRefused",
                              Endpoint::Checkin,
                              Fault::None,
                              LoginMode::Refuse,
                              {"][warning] Error code:", "][warning] Login failed!",
                               "][warning] FirebaseImpl::listen subscribe error occured :  \"MCS login refused\""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiverLog, WithoutTheGuiTheLinkErrorIsAWarning) {
    tkxtest::TempDir dir;
    const auto& ca = tkxtest::TestCa::instance();
    pushsim::PushSimulator sim(ca.serverCertPath(), ca.serverKeyPath());
    int closedPort = 0;
    {
        GuiEnd gone;  // a port that was just free, and no longer listens
        closedPort = gone.port();
    }
    ReceiverRun run(sim, closedPort, dir.file("tkxfb.ini"), dir.path(), frameSecret());
    EXPECT_EQ(run.waitForExit(20s), 0) << run.output();
    EXPECT_NE(logOf(dir).find("][warning] error occured QAbstractSocket::ConnectionRefusedError"), std::string::npos)
        << logOf(dir);
}

// A settings file that Qt's own reader would end the program on (an encoded list claiming a
// billion and a half items): the receiver keeps it aside, says so once, registers anew and
// saves a sound file.
TEST(ReceiverLog, ADamagedSettingsFileIsKeptAsideAndTheReceiverRegistersAnew) {
    tkxtest::TempDir dir;
    const auto& ca = tkxtest::TestCa::instance();
    pushsim::PushSimulator sim(ca.serverCertPath(), ca.serverKeyPath());
    const std::string settings = dir.file("tkxfb.ini");
    const std::string damaged("[General]\nzzz=@Variant(\\0\\0\\0\\t^0\\0\\0)\n");
    std::ofstream(settings, std::ios::binary) << damaged;
    GuiEnd gui;
    ReceiverRun run(sim, gui.port(), settings, dir.path(), frameSecret());
    ASSERT_TRUE(gui.waitForFrames(2, 20s)) << run.output();
    EXPECT_EQ(keysOf(gui.frames()), (Keys{"FB_AUTH", "FB_TOKEN"}));
    ASSERT_TRUE(sim.mcs().waitForLogins(1, 20s)) << run.output();
    gui.closeLink();
    EXPECT_EQ(run.waitForExit(10s), 0) << run.output();

    EXPECT_TRUE(loadCredentials(QString::fromStdString(settings)).has_value());
    const QStringList aside = QDir(dir.qpath()).entryList({"tkxfb.ini.damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(dir.file(aside[0].toStdString())), damaged);
    const std::string log = logOf(dir);
    EXPECT_EQ(count(log, "][warning] tkxfb: the settings file " + settings + " is damaged (line 2: "), 1u) << log;
}

}  // namespace

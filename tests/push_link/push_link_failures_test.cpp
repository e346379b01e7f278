// Every failure ends the receiver (exit code 0, as for a closed link), and a
// failed registration saves nothing and sends no token to the GUI.
#include "LinkTestSupport.h"

#include "CredentialsFile.h"

#include "testsupport/SpinUntil.h"
#include "testsupport/TestCa.h"

#include <gtest/gtest.h>

namespace {

using Keys = std::vector<std::string>;
using pushsim::Endpoint;
using pushsim::Fault;
using pushsim::LoginMode;

// One registration step made to fail. The steps run as check-in, GCM, installation, FCM, so
// requestsSent is the position of the broken one: a fault at Endpoint::Gcm gives 2, the answered
// check-in plus the register request that fails.
struct RegistrationCase {
    const char* name;
    Endpoint endpoint;
    Fault fault;
    std::size_t requestsSent;  // the failing step is the last request
};

class RegistrationFailure : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(RegistrationFailure, EndsTheRunWithoutSavingOrSendingAToken) {
    const auto& c = GetParam();
    tkxtest::TempDir dir;
    pushsim::PushSimulator sim(tkxtest::TestCa::instance().serverCertPath(),
                               tkxtest::TestCa::instance().serverKeyPath());
    // The fault has to be in place before ReceiverRun is built, because the receiver begins to
    // register as soon as it starts.
    sim.setFault(c.endpoint, c.fault);
    GuiEnd gui;
    const std::string settings = dir.file("tkxfb.ini");
    // Declared last, so it is destroyed first: the receiver is gone before the GUI end, the
    // simulator and the directory it uses.
    ReceiverRun run(sim, gui.port(), settings, dir.path(), frameSecret());
    // A receiver that is still running after the wait yields -1, not 0. The checks below rely on
    // the run being over, since only then are the log and the frames final.
    EXPECT_EQ(run.waitForExit(20s), 0) << run.output();
    // An exact count rules out both a repeat of the failed step and a go at the next one.
    EXPECT_EQ(sim.requestLog().size(), c.requestsSent);
    EXPECT_TRUE(gui.waitForEnd(20s)) << "the link of an ended run closes";
    // FB_AUTH goes out however the registration ends; the missing FB_TOKEN is what shows that no
    // token was sent.
    EXPECT_EQ(keysOf(gui.frames()), Keys{"FB_AUTH"});
    EXPECT_FALSE(loadCredentials(QString::fromStdString(settings)).has_value());
    EXPECT_EQ(sim.mcs().connections(), 0);
}

// The last column grows with the endpoint: 1 for Checkin, 2 for Gcm, 3 for Installation, 4 for
// Fcm. A new step in the registration shifts the numbers of those after it. The names become part
// of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Steps, RegistrationFailure,
    ::testing::Values(RegistrationCase{"CheckinHttpError", Endpoint::Checkin, Fault::HttpError, 1},
                      RegistrationCase{"CheckinGarbage", Endpoint::Checkin, Fault::Garbage, 1},
                      RegistrationCase{"CheckinWithoutIds", Endpoint::Checkin, Fault::MissingIds, 1},
                      RegistrationCase{"GcmErrorReply", Endpoint::Gcm, Fault::ErrorReply, 2},
                      RegistrationCase{"GcmEmptyToken", Endpoint::Gcm, Fault::EmptyToken, 2},
                      RegistrationCase{"GcmNoToken", Endpoint::Gcm, Fault::Garbage, 2},
                      RegistrationCase{"InstallationEmptyToken", Endpoint::Installation, Fault::EmptyToken, 3},
                      RegistrationCase{"InstallationNumberToken", Endpoint::Installation, Fault::NonTextToken, 3},
                      RegistrationCase{"InstallationNotJson", Endpoint::Installation, Fault::Garbage, 3},
                      RegistrationCase{"FcmEmptyToken", Endpoint::Fcm, Fault::EmptyToken, 4},
                      RegistrationCase{"FcmNumberToken", Endpoint::Fcm, Fault::NonTextToken, 4},
                      RegistrationCase{"FcmHttpError", Endpoint::Fcm, Fault::HttpError, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// One way for the MCS connection to fail after a good registration. The mode governs the answer to
// the login; silentAfterLogin matters once a login has been accepted, when only the receiver's own
// time limit can end the run.
struct ConnectionCase {
    const char* name;
    LoginMode mode;
    bool silentAfterLogin;
    // A login counts once its request has arrived, even if it is refused or left unanswered.
    // Without TLS the request is never sent, hence the 0 of HandshakeNeverAnswered.
    std::size_t logins = 1;
};

class ConnectionFailure : public ::testing::TestWithParam<ConnectionCase> {};

// The registration succeeds, the MCS connection then fails: the token was
// sent and saved, and the receiver ends instead of staying connected and deaf.
TEST_P(ConnectionFailure, EndsTheRun) {
    const auto& c = GetParam();
    tkxtest::TempDir dir;
    pushsim::PushSimulator sim(tkxtest::TestCa::instance().serverCertPath(),
                               tkxtest::TestCa::instance().serverKeyPath());
    sim.mcs().setLoginMode(c.mode);
    sim.mcs().setSilent(c.silentAfterLogin);
    GuiEnd gui;
    ReceiverRun run(sim, gui.port(), dir.file("tkxfb.ini"), dir.path(), frameSecret(), "1000");
    EXPECT_EQ(run.waitForExit(20s), 0) << run.output();
    // A second attempt that got as far as a login would make this 2, so the run must end without
    // logging in again.
    EXPECT_EQ(sim.mcs().logins().size(), c.logins);
    EXPECT_TRUE(gui.waitForEnd(20s)) << "the link of an ended run closes";
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(keysOf(gui.frames()), (Keys{"FB_AUTH", "FB_TOKEN"}));
}

INSTANTIATE_TEST_SUITE_P(Mcs, ConnectionFailure,
                         ::testing::Values(ConnectionCase{"LoginRefused", LoginMode::Refuse, false},
                                           ConnectionCase{"LoginResponseUnreadable", LoginMode::Garbage, false},
                                           ConnectionCase{"LoginUnanswered", LoginMode::Silent, false},
                                           ConnectionCase{"ClosedAfterLogin", LoginMode::Close, false},
                                           ConnectionCase{"SilentAfterLogin", LoginMode::Accept, true},
                                           ConnectionCase{"HandshakeNeverAnswered", LoginMode::NoTls, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST beside the parameterized suite: it runs as ConnectionFailure.*, while the cases
// above run as Mcs/ConnectionFailure.*, which matters for test filters.
TEST(ConnectionFailure, UntrustedServerCertificateEndsTheRunBeforeAnyLogin) {
    tkxtest::TempDir dir;
    // The certificate names the loopback address and host, so the issuer is the reason for its
    // refusal, not a name mismatch.
    const auto untrusted = tkxtest::TestCa::instance().issueSelfSigned({"127.0.0.1", "localhost"});
    pushsim::PushSimulator sim(untrusted.certPath, untrusted.keyPath);
    GuiEnd gui;
    ReceiverRun run(sim, gui.port(), dir.file("tkxfb.ini"), dir.path(), frameSecret());
    EXPECT_EQ(run.waitForExit(20s), 0) << run.output();
    // The TLS handshake fails first, so not even the check-in request reaches the simulator.
    EXPECT_TRUE(sim.requestLog().empty());
    EXPECT_TRUE(gui.waitForEnd(20s)) << "the link of an ended run closes";
    EXPECT_EQ(keysOf(gui.frames()), Keys{"FB_AUTH"});
}

TEST(ConnectionFailure, UntrustedMcsCertificateEndsTheRunBeforeTheLogin) {
    tkxtest::TempDir dir;
    const auto& ca = tkxtest::TestCa::instance();
    const auto untrusted = ca.issueSelfSigned({"127.0.0.1", "localhost"});
    // The second certificate pair belongs to the MCS server alone. The HTTP steps keep the trusted
    // one, so the registration completes and FB_TOKEN is still expected below.
    pushsim::PushSimulator sim(ca.serverCertPath(), ca.serverKeyPath(), untrusted.certPath, untrusted.keyPath);
    GuiEnd gui;
    ReceiverRun run(sim, gui.port(), dir.file("tkxfb.ini"), dir.path(), frameSecret());
    EXPECT_EQ(run.waitForExit(20s), 0) << run.output();
    // The login request carries the android id and security token, so the certificate must be
    // refused before it is sent.
    EXPECT_EQ(sim.mcs().logins().size(), 0u);
    EXPECT_TRUE(gui.waitForEnd(20s)) << "the link of an ended run closes";
    EXPECT_EQ(keysOf(gui.frames()), (Keys{"FB_AUTH", "FB_TOKEN"}));
}

// With stored credentials a failed check-in ends the run before any MCS connection.
TEST(ConnectionFailure, FailedCheckinWhileListeningEndsTheRunBeforeConnecting) {
    tkxtest::TempDir dir;
    const auto& ca = tkxtest::TestCa::instance();
    pushsim::PushSimulator sim(ca.serverCertPath(), ca.serverKeyPath());
    const std::string settings = dir.file("tkxfb.ini");
    {
        // This first run exists to store credentials. Its scope ends before the second run so that
        // the two receivers never share the settings file.
        GuiEnd gui;
        ReceiverRun run(sim, gui.port(), settings, dir.path(), frameSecret());
        ASSERT_TRUE(sim.mcs().waitForLogins(1, 20s)) << run.output();
        gui.closeLink();
        EXPECT_EQ(run.waitForExit(10s), 0) << run.output();
    }
    // Set only now: during the first run the same fault would have stopped the registration.
    sim.setFault(Endpoint::Checkin, Fault::HttpError);
    GuiEnd gui;
    ReceiverRun run(sim, gui.port(), settings, dir.path(), frameSecret());
    EXPECT_EQ(run.waitForExit(20s), 0) << run.output();
    // The simulator counts over both runs; the 1 is the first run's connection.
    EXPECT_EQ(sim.mcs().connections(), 1);
    EXPECT_TRUE(gui.waitForEnd(20s)) << "the link of an ended run closes";
    EXPECT_EQ(keysOf(gui.frames()), Keys{"FB_AUTH"});
    // A failed check-in must not discard credentials that are already stored.
    EXPECT_TRUE(loadCredentials(QString::fromStdString(settings)).has_value());
}

// The GUI going away in the middle of a registration abandons it.
TEST(LinkLoss, DuringRegistrationEndsTheRunWithNothingSaved) {
    tkxtest::TempDir dir;
    const auto& ca = tkxtest::TestCa::instance();
    pushsim::PushSimulator sim(ca.serverCertPath(), ca.serverKeyPath());
    // The slow third step leaves time to close the link while that request is still open.
    sim.setFault(Endpoint::Installation, Fault::Slow);
    GuiEnd gui;
    const std::string settings = dir.file("tkxfb.ini");
    ReceiverRun run(sim, gui.port(), settings, dir.path(), frameSecret());
    ASSERT_TRUE(tkxtest::spinUntil([&] { return sim.requestLog().size() >= 3; }, 30s)) << run.output();
    // The wait above also accepts more than three. A fourth request would mean the registration
    // had moved on and the link would be closed too late to interrupt the installation step.
    ASSERT_EQ(sim.requestLog().size(), 3u) << run.output();
    gui.closeLink();
    EXPECT_EQ(run.waitForExit(20s), 0) << run.output();
    // Still three after the exit: the FCM step was not begun once the link was gone.
    EXPECT_EQ(sim.requestLog().size(), 3u);
    EXPECT_FALSE(loadCredentials(QString::fromStdString(settings)).has_value());
}

}  // namespace

// The receiver as a process against the push-service simulator and a GUI end:
// registration, listening, delivery, the link secret and the acknowledgement
// of delivered messages across runs.
#include "LinkTestSupport.h"

#include "CredentialsFile.h"
#include "SettingsPersistentIdsStorage.h"

#include "testsupport/SpinUntil.h"
#include "testsupport/TestCa.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Keys = std::vector<std::string>;

class LinkFlow : public ::testing::Test {
 protected:
    LinkFlow()
        : sim(tkxtest::TestCa::instance().serverCertPath(), tkxtest::TestCa::instance().serverKeyPath()),
          settings(dir.file("tkxfb.ini")) {}

    void TearDown() override {
        EXPECT_EQ(sim.violations(), Keys{}) << "requests differed from what the service expects";
    }

    // A fresh run up to an established MCS connection; returns its token frame value.
    std::string registerAndListen(GuiEnd& gui, std::unique_ptr<ReceiverRun>& run, const std::string& secret) {
        // Counted before the start: the login may come before the GUI end has read the token.
        const std::size_t loginsBefore = sim.mcs().logins().size();
        run = std::make_unique<ReceiverRun>(sim, gui.port(), settings, dir.path(), secret);
        EXPECT_TRUE(gui.waitForFrames(2, 20s)) << run->output();
        EXPECT_TRUE(sim.mcs().waitForLogins(loginsBefore + 1, 20s)) << run->output();
        const auto frames = gui.frames();
        return frames.size() >= 2 ? frames[1].value : std::string();
    }

    // A run that registers, gets one message and is closed by the GUI; returns
    // the message's persistent id.
    std::string firstRunDelivering(const std::string& text) {
        GuiEnd gui;
        std::unique_ptr<ReceiverRun> run;
        registerAndListen(gui, run, frameSecret());
        const std::string id = sim.push(text);
        EXPECT_TRUE(gui.waitForFrames(3, 20s)) << run->output();
        gui.closeLink();
        EXPECT_EQ(run->waitForExit(10s), 0) << run->output();
        return id;
    }

    tkxtest::TempDir dir;
    pushsim::PushSimulator sim;
    std::string settings;
};

TEST_F(LinkFlow, FreshStartRegistersSavesAndDeliversEachMessageOnce) {
    sim.mcs().setPingInterval(300ms);
    GuiEnd gui;
    const std::string secret = frameSecret();
    std::unique_ptr<ReceiverRun> run;
    const std::string token = registerAndListen(gui, run, secret);

    // Four registration steps, then the check-in of the listening run.
    EXPECT_EQ(sim.requestLog(), (Keys{"checkin", "register", "installation", "fcm", "checkin"}));
    auto frames = gui.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].key, "FB_AUTH");
    EXPECT_EQ(frames[0].value, secret);
    EXPECT_EQ(frames[1].key, "FB_TOKEN");
    EXPECT_FALSE(token.empty());

    // The credentials are saved, with the token the GUI got.
    const auto stored = loadCredentials(QString::fromStdString(settings));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->token, token);

    // A text with characters beyond ASCII, an empty one and one spanning many
    // TLS pieces: each arrives once, whole and in order.
    const std::string long_(3000, 'x');
    sim.push("héllo {\"id\":1} 😀");
    sim.push("");
    sim.push(long_);
    ASSERT_TRUE(gui.waitForFrames(5, 20s)) << run->output();
    frames = gui.frames();
    EXPECT_EQ(keysOf(frames), (Keys{"FB_AUTH", "FB_TOKEN", "FB_MESSAGE", "FB_MESSAGE", "FB_MESSAGE"}));
    EXPECT_EQ(frames[2].value, "héllo {\"id\":1} 😀");
    EXPECT_EQ(frames[3].value, "");
    EXPECT_EQ(frames[4].value, long_);
    // The server's pings are answered, which keeps the connection alive past
    // the silence limit.
    EXPECT_TRUE(tkxtest::spinUntil([&] { return sim.mcs().heartbeatAcks() > 0; }, 30s)) << run->output();
    EXPECT_EQ(run->waitForExit(0ms), -1);

    // The GUI closing the link ends the receiver.
    gui.closeLink();
    EXPECT_EQ(run->waitForExit(10s), 0) << run->output();
    EXPECT_EQ(sim.mcs().connections(), 1);
}

// A writer ended between creating the lock beside the file and filling it in: Qt made every
// save wait out the lock's stale time (30 s). The receiver removes that lock at its start, says
// so once, and saves its new credentials at once.
TEST_F(LinkFlow, ALockThatNamesNoOwnerIsTakenOverAtStart) {
    const std::string lockPath = settings + ".lock";
    std::ofstream(lockPath).close();
    GuiEnd gui;
    ReceiverRun run(sim, gui.port(), settings, dir.path(), frameSecret());
    // The token goes out once it is saved.
    ASSERT_TRUE(gui.waitForFrames(2, 15s)) << "well within the stale time\n" << run.output();
    EXPECT_TRUE(loadCredentials(QString::fromStdString(settings)).has_value());
    EXPECT_FALSE(std::ifstream(lockPath).good());
    gui.closeLink();
    EXPECT_EQ(run.waitForExit(10s), 0);
    const std::string log = run.output();
    std::size_t said = 0;
    for (std::size_t at = log.find("names no owner"); at != std::string::npos; at = log.find("names no owner", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << log;
}

TEST_F(LinkFlow, StoredCredentialsListenAtOnceAndAcknowledgeWhatWasDelivered) {
    const std::string first = firstRunDelivering("first");
    EXPECT_EQ(SettingsPersistentIdsStorage(QString::fromStdString(settings)).all(), Keys{first});

    GuiEnd gui;
    const std::string secret = frameSecret();
    ReceiverRun run(sim, gui.port(), settings, dir.path(), secret);
    ASSERT_TRUE(sim.mcs().waitForLogins(2, 20s)) << run.output();
    // Only the check-in of the listening run; the login acknowledges "first".
    EXPECT_EQ(sim.requestLog().size(), 6u);
    EXPECT_EQ(sim.requestLog().back(), "checkin");
    const auto login = sim.mcs().logins().back();
    ASSERT_EQ(login.persistent_ids_size(), 1);
    EXPECT_EQ(login.persistent_ids(0), first);

    sim.push("second");
    ASSERT_TRUE(gui.waitForFrames(2, 20s)) << run.output();
    const auto frames = gui.frames();
    EXPECT_EQ(keysOf(frames), (Keys{"FB_AUTH", "FB_MESSAGE"}));
    EXPECT_EQ(frames[0].value, secret);
    EXPECT_EQ(frames[1].value, "second");
}

TEST_F(LinkFlow, RefusedLoginEndsTheRunAndKeepsTheStoredIds) {
    const std::string first = firstRunDelivering("first");
    {
        sim.mcs().setLoginMode(pushsim::LoginMode::Refuse);
        GuiEnd gui;
        ReceiverRun run(sim, gui.port(), settings, dir.path(), frameSecret());
        // The server keeps the connection open: the receiver itself must give up.
        EXPECT_EQ(run.waitForExit(20s), 0) << run.output();
        EXPECT_TRUE(gui.waitForEnd(20s)) << "the link of an ended run closes";
        EXPECT_EQ(keysOf(gui.frames()), Keys{"FB_AUTH"});
    }
    // The refused login acknowledged nothing, so the id is still stored.
    EXPECT_EQ(SettingsPersistentIdsStorage(QString::fromStdString(settings)).all(), Keys{first});

    sim.mcs().setLoginMode(pushsim::LoginMode::Accept);
    GuiEnd gui;
    ReceiverRun run(sim, gui.port(), settings, dir.path(), frameSecret());
    ASSERT_TRUE(sim.mcs().waitForLogins(3, 20s)) << run.output();
    ASSERT_EQ(sim.mcs().logins().back().persistent_ids_size(), 1);
    sim.push("second");
    ASSERT_TRUE(gui.waitForFrames(2, 20s)) << run.output();
    EXPECT_EQ(gui.frames()[1].value, "second");
}

TEST_F(LinkFlow, LinkedRunWithoutTheSecretRefusesToStart) {
    GuiEnd gui;
    ReceiverRun run(sim, gui.port(), settings, dir.path(), "");
    EXPECT_NE(run.waitForExit(10s), 0);
    EXPECT_FALSE(gui.everConnected());
    EXPECT_TRUE(sim.requestLog().empty());
}

TEST_F(LinkFlow, NoGuiListeningEndsTheRunBeforeAnyRegistration) {
    int port;
    {
        GuiEnd closed;
        port = closed.port();
    }
    ReceiverRun run(sim, port, settings, dir.path(), frameSecret());
    EXPECT_EQ(run.waitForExit(10s), 0) << run.output();
    EXPECT_TRUE(sim.requestLog().empty());
    EXPECT_FALSE(loadCredentials(QString::fromStdString(settings)).has_value());
}

TEST_F(LinkFlow, StandaloneRunRegistersAndListensWithoutALink) {
    ReceiverRun run(sim, -1, settings, dir.path(), "");
    ASSERT_TRUE(sim.mcs().waitForLogins(1, 20s)) << run.output();
    EXPECT_TRUE(loadCredentials(QString::fromStdString(settings)).has_value());
}

// A test that waits for a login on the thread of the program that makes it (the GUI's,
// whose watchdog starts receivers) must not stall that program meanwhile: the wait runs
// the waiter's pump, here the only way the receiver gets started.
TEST_F(LinkFlow, AWaitForLoginsRunsTheWaitersPumpMeanwhile) {
    std::unique_ptr<ReceiverRun> run;
    sim.mcs().setWaitPump([&] {
        if (!run) run = std::make_unique<ReceiverRun>(sim, -1, settings, dir.path(), "");
    });
    EXPECT_TRUE(sim.mcs().waitForLogins(1, 20s)) << (run ? run->output() : "the pump never ran");
}

}  // namespace

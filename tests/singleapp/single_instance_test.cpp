// Single instance with real processes: each process is the small instance
// program, run once as a QCoreApplication and once as a QApplication.
#include "testsupport/Process.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>

using namespace std::chrono_literals;
using tkxtest::ChildProcess;
using tkxtest::runProcess;
using tkxtest::TempDir;

namespace {

class SingleInstance : public ::testing::TestWithParam<const char*> {
 protected:
    // Every test has its own runtime folder, as if it were its own user session.
    TempDir runtime;

    std::map<std::string, std::string> env(const TempDir& dir) const {
        std::map<std::string, std::string> e{{"XDG_RUNTIME_DIR", dir.path()}, {"QT_QPA_PLATFORM", "offscreen"}};
        if (std::string(GetParam()) == "gui") {
            // Qt's offscreen platform leaks its screen at exit, which would fail the
            // instance in a leak-checking build; the core runs keep the leak check
            // over our own code.
            const char* asan = std::getenv("ASAN_OPTIONS");
            e["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
        }
        return e;
    }
    std::vector<std::string> args(std::vector<std::string> more) const {
        if (std::string(GetParam()) == "gui") more.insert(more.begin(), "--gui");
        return more;
    }
    void startPrimary(ChildProcess& p, std::vector<std::string> more = {}) {
        p.start(TKX_INSTANCE_PROGRAM, args(std::move(more)), env(runtime));
        ASSERT_TRUE(p.waitForOutput("primary\n", 20s)) << p.output();
    }
    tkxtest::ProcessResult second(const std::string& message, std::vector<std::string> more = {}) {
        more.insert(more.end(), {"--send", message});
        return runProcess(TKX_INSTANCE_PROGRAM, args(std::move(more)), 20s, env(runtime));
    }
};

TEST_P(SingleInstance, SecondInstanceSeesTheFirstAndItsMessagesArrive) {
    ChildProcess first;
    startPrimary(first);

    const auto riseUp = second("RiseUp");
    EXPECT_EQ(riseUp.exitCode, 0) << riseUp.err;
    EXPECT_EQ(riseUp.out, "secondary\nsent ok\n");
    EXPECT_TRUE(first.waitForOutput("received:RiseUp\n", 10s)) << first.output();

    const std::string multiline = "Grüße \"quoted\"\nsecond line";
    EXPECT_EQ(second(multiline).out, "secondary\nsent ok\n");
    EXPECT_TRUE(first.waitForOutput("received:" + multiline + "\n", 10s)) << first.output();

    EXPECT_EQ(second("quit").out, "secondary\nsent ok\n");
    EXPECT_EQ(first.wait(10s), 0) << first.err();
}

TEST_P(SingleInstance, NewInstanceBecomesPrimaryAfterTheFirstEndsOrIsKilled) {
    {
        ChildProcess first;
        startPrimary(first);
        second("quit");
        ASSERT_EQ(first.wait(10s), 0) << first.err();
    }
    ChildProcess next;
    startPrimary(next);
    next.kill();  // leaves its lock file and socket behind
    ASSERT_EQ(next.wait(10s), 128 + SIGKILL);

    ChildProcess afterCrash;
    startPrimary(afterCrash);
    EXPECT_EQ(second("hello").out, "secondary\nsent ok\n");
    EXPECT_TRUE(afterCrash.waitForOutput("received:hello\n", 10s)) << afterCrash.output();
}

TEST_P(SingleInstance, WaitingSecondaryTakesOverWhenThePrimaryDies) {
    ChildProcess first;
    startPrimary(first);
    ChildProcess waiting;
    waiting.start(TKX_INSTANCE_PROGRAM, args({"--stay"}), env(runtime));
    ASSERT_TRUE(waiting.waitForOutput("secondary\n", 20s)) << waiting.output();

    first.kill();
    ASSERT_TRUE(waiting.waitForOutput("primary\n", 20s)) << waiting.output();
    EXPECT_EQ(second("after").out, "secondary\nsent ok\n");
    EXPECT_TRUE(waiting.waitForOutput("received:after\n", 10s)) << waiting.output();
}

TEST_P(SingleInstance, SendFailsAtTheTimeOutWhenThePrimaryDoesNotAnswer) {
    ChildProcess first;
    startPrimary(first);
    first.sendSignal(SIGSTOP);
    const auto r = second("anyone?", {"--timeout", "300"});
    first.sendSignal(SIGCONT);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "secondary\nsent failed\n");
    // The primary lives on and serves the next one.
    EXPECT_EQ(second("again").out, "secondary\nsent ok\n");
}

TEST_P(SingleInstance, OtherUsersAndOtherProgramsAreSeparate) {
    ChildProcess first;
    startPrimary(first);

    // Another user's session: another private runtime folder.
    TempDir otherUser;
    ChildProcess other;
    other.start(TKX_INSTANCE_PROGRAM, args({}), env(otherUser));
    EXPECT_TRUE(other.waitForOutput("primary\n", 20s)) << other.output();

    // Another program identity in the same session.
    ChildProcess otherProgram;
    startPrimary(otherProgram, {"--id", "another program"});

    // The lock and the socket live in the private folder, named for the user; the locks are
    // owner-only as well, also one taken over from an instance that was killed.
    const auto lookInside = [this] {
        int found = 0;
        const std::string prefix = "tkx-instance-" + std::to_string(::getuid()) + "-";
        for (const auto& entry : std::filesystem::directory_iterator(runtime.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) != 0) continue;
            ++found;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) {
                EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
                    << name;
            }
        }
        return found;
    };
    EXPECT_EQ(lookInside(), 4) << "a lock and a socket for each of the two programs";
    otherProgram.kill();
    ASSERT_EQ(otherProgram.wait(10s), 128 + SIGKILL);
    ChildProcess successor;
    startPrimary(successor, {"--id", "another program"});
    EXPECT_EQ(lookInside(), 4);
}

INSTANTIATE_TEST_SUITE_P(Apps, SingleInstance, ::testing::Values("core", "gui"));

}  // namespace

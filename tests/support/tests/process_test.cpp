// Children and temporary folders as the other tests use them.
#include "testsupport/Process.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <csignal>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using namespace tkxtest;

TEST(RunProcess, CapturesOutputExitCodeStdinAndEnvironment) {
    const auto r = runProcess("/bin/sh", {"-c", "cat; echo \"$TKX_X\" >&2; exit 3"}, 10s, {{"TKX_X", "from test"}},
                              "fed through stdin");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.out, "fed through stdin");
    EXPECT_EQ(r.err, "from test\n");
}

TEST(RunProcess, KillsAtTheTimeOutIncludingGrandchildren) {
    // The grandchild keeps stdout open; the time-out must still end the run.
    const auto r = runProcess("/bin/sh", {"-c", "sleep 30 & echo started; wait"}, 300ms);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.out, "started\n");
}

TEST(RunProcess, ReportsCrashesAndProgramsThatCannotStart) {
    const auto crashed = runProcess("/bin/sh", {"-c", "kill -SEGV $$"}, 10s);
    EXPECT_TRUE(crashed.crashed);
    EXPECT_EQ(crashed.exitCode, -1);

    const auto missing = runProcess("/nonexistent/program", {}, 10s);
    EXPECT_EQ(missing.exitCode, -1);
    EXPECT_NE(missing.err.find("/nonexistent/program"), std::string::npos);
}

TEST(ChildProcess, WaitsForOutputAndEndsBySignal) {
    ChildProcess child;
    child.start("/bin/sh",
                {"-c", "trap 'echo bye; exit 7' TERM; echo ready; echo warn >&2; while :; do sleep 0.05; done"});
    EXPECT_TRUE(child.waitForOutput("ready", 10s));
    EXPECT_TRUE(child.waitForOutput("warn", 10s));
    EXPECT_TRUE(child.running());
    EXPECT_GT(child.pid(), 0);
    child.terminate();
    EXPECT_EQ(child.wait(10s), 7);
    EXPECT_FALSE(child.running());
    EXPECT_NE(child.out().find("bye"), std::string::npos);
    EXPECT_EQ(child.err(), "warn\n");

    ChildProcess killed;
    killed.start("/bin/sleep", {"30"});
    EXPECT_EQ(killed.wait(50ms), -1);  // still running
    killed.kill();
    EXPECT_EQ(killed.wait(10s), 128 + SIGKILL);
    EXPECT_EQ(killed.exitSignal(), SIGKILL);
}

TEST(ChildProcess, WaitForOutputGivesUpWhenTheChildEnds) {
    ChildProcess child;
    child.start("/bin/sh", {"-c", "echo something else"});
    EXPECT_FALSE(child.waitForOutput("never printed", 20s));  // returns at EOF, long before 20 s
    EXPECT_EQ(child.wait(10s), 0);
    EXPECT_THROW(ChildProcess().start("/nonexistent/program", {}), std::runtime_error);
}

TEST(TempDir, IsPrivateAndRemovedWithLockedContents) {
    std::string path;
    {
        TempDir dir;
        path = dir.path();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::filesystem::create_directories(dir.file("a/b"));
        std::ofstream(dir.file("a/b/f")) << "x";
        ::chmod(dir.file("a").c_str(), 0);  // a test provoking an access error
        EXPECT_EQ(dir.qpath().toStdString(), path);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

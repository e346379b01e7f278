// Children and temporary folders as the other tests use them.
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace tkxtest;

// Runs short shell scripts and checks how their output, exit and death are reported. runProcess
// gives back a result even when the program crashes, hangs or cannot start, runTool returns the
// output or throws, and ChildProcess leaves the child running so that a test can wait for its
// output and signal it. The later tests check that children die with a killed parent and that a
// temporary folder goes away with its object.
TEST(RunProcess, CapturesOutputExitCodeStdinAndEnvironment) {
    const auto r = runProcess("/bin/sh", {"-c", "cat; echo \"$TKX_X\" >&2; exit 3"}, 10s, {{"TKX_X", "from test"}},
                              "fed through stdin");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(r.crashed);
    // cat ends only at end of file, so this also shows that stdin is closed after the text was
    // written.
    EXPECT_EQ(r.out, "fed through stdin");
    EXPECT_EQ(r.err, "from test\n");
}

TEST(RunProcess, KillsAtTheTimeOutIncludingGrandchildren) {
    // The grandchild keeps stdout open; the time-out must still end the run. The time-out
    // leaves a shell on a loaded machine ample time to print first.
    const auto r = runProcess("/bin/sh", {"-c", "sleep 30 & echo started; echo waiting >&2; wait"}, 3s);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.crashed);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.out, "started\n");
    EXPECT_EQ(r.describe(), "was killed at its time-out of 3000 ms; its stderr ends:\nwaiting\n");
}

TEST(RunProcess, ReportsCrashesAndProgramsThatCannotStart) {
    const auto crashed = runProcess("/bin/sh", {"-c", "kill -SEGV $$"}, 10s);
    EXPECT_TRUE(crashed.crashed);
    // Here a death by signal gives -1 with the crashed flag set, whereas ChildProcess::wait gives
    // 128 plus the signal.
    EXPECT_EQ(crashed.exitCode, -1);

    // A program that cannot start is not an exception here: the code is -1 and the error text
    // names the path.
    const auto missing = runProcess("/nonexistent/program", {}, 10s);
    EXPECT_EQ(missing.exitCode, -1);
    EXPECT_NE(missing.err.find("/nonexistent/program"), std::string::npos);
}

TEST(RunTool, GivesTheOutputOrSaysHowTheProgramFailed) {
    EXPECT_EQ(runTool("/bin/sh", {"-c", "cat; echo more"}, "in\n"), "in\nmore\n");
    EXPECT_EQ(runTool(TKX_PYTHON3, {"-c", "print(1 + 1)"}), "2\n");

    // A long stderr: its end, where the reason usually is, goes into the message.
    const std::string noise = "for i in $(seq 500); do echo \"noise $i\" >&2; done; ";
    // Each expected text must occur somewhere in the message, so the wording between them may
    // change without breaking the test.
    const struct {
        const char* script;
        std::vector<std::string> expected;
    } failures[] = {
        {"echo first >&2; echo the reason >&2; exit 3", {"/bin/sh exited with code 3", "first\nthe reason\n"}},
        {"exit 4", {"exited with code 4", "its stderr was empty"}},
        {"echo dying >&2; kill -SEGV $$", {"ended by signal 11", "dying"}},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.script);
        try {
            runTool("/bin/sh", {"-c", f.script});
            // Reached only if runTool did not throw. It records a failure without throwing, so the
            // handler below does not run.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            for (const auto& part : f.expected)
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
    }
    try {
        runTool("/bin/sh", {"-c", noise + "echo the reason >&2; exit 1"});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("noise 500\nthe reason\n"), std::string::npos) << what;
        // The 500 lines come to 4892 bytes, well above the limit checked below, so the start must
        // be cut. The newline in the pattern keeps "noise 10" or "noise 100" from matching.
        EXPECT_EQ(what.find("noise 1\n"), std::string::npos) << "only the end";
        EXPECT_LT(what.size(), 2500u);
    }
    EXPECT_THROW(runTool("/nonexistent/program", {}), std::runtime_error);
    EXPECT_NE(runProcess("no-such-program-anywhere", {}, 10s).describe().find("could not be started"),
              std::string::npos);
}

TEST(ChildProcess, WaitsForOutputAndEndsBySignal) {
    ChildProcess child;
    // The trap turns TERM into exit code 7. A shell runs a trap only after its foreground command
    // ends, so the sleeps are short to let it answer quickly.
    child.start("/bin/sh",
                {"-c", "trap 'echo bye; exit 7' TERM; echo ready; echo warn >&2; while :; do sleep 0.05; done"});
    // The script prints this after setting the trap; a TERM sent earlier would simply kill the
    // shell.
    EXPECT_TRUE(child.waitForOutput("ready", 10s));
    // "warn" goes to stderr, so waiting for output covers both streams.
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
    // SIGKILL is 9, so this is 137, the way a shell reports a death by signal.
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

TEST(ChildProcess, DescribesHowItEnded) {
    ChildProcess failed;
    failed.start("/bin/sh", {"-c", "echo cannot bind >&2; exit 2"});
    EXPECT_EQ(failed.wait(10s), 2);
    EXPECT_EQ(failed.describe(), "exited with code 2; its output ends:\ncannot bind\n");

    ChildProcess killed;
    // exec replaces the shell with sleep, so the kill below hits the sleeping program itself and
    // leaves no other process behind.
    killed.start("/bin/sh", {"-c", "echo up; exec sleep 30"});
    ASSERT_TRUE(killed.waitForOutput("up", 10s));
    EXPECT_EQ(killed.describe(), "still runs; its output ends:\nup\n");
    killed.kill();
    killed.wait(10s);
    EXPECT_NE(killed.describe().find("ended by signal 9"), std::string::npos) << killed.describe();
}

// Whether `pid` still runs: an ended child nobody reaped yet is a zombie, which counts as ended.
bool alive(pid_t pid) {
    // Signal 0 sends nothing and only checks that the process exists, which is still true for a
    // zombie. The state is therefore read as well.
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself hold spaces or a parenthesis, so the
    // last one is the marker. In "123 (sh) S 1" it is at 7 and the state letter at 9. If the
    // process vanished after the check above, the line is empty and the result is false.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

TEST(Children, EndWithATestProgramThatIsKilledOutright) {
    // As ctest ends a test at its time-out: a SIGKILL, with no destructor run.
    for (const char* how : {"child", "run"}) {
        SCOPED_TRACE(how);
        TempDir dir;
        ChildProcess probe;
        probe.start(TKX_CHILD_PROBE, {how, dir.file("pid")});
        ASSERT_TRUE(probe.waitForOutput("ready", 30s)) << "the probe " << probe.describe();
        // Read straight after "ready", so the probe must have written the number before printing
        // that word. If the file cannot be read, this stays 0 and the assertion below stops the
        // test.
        pid_t child = 0;
        std::ifstream(dir.file("pid")) >> child;
        ASSERT_GT(child, 0);
        EXPECT_TRUE(alive(child)) << "a child outlives the thread that started it";

        probe.sendSignal(SIGKILL);  // the probe alone, not its child's process group
        EXPECT_EQ(probe.wait(10s), 128 + SIGKILL);
        // The child's end may come a little after the probe's, so it is polled for instead of
        // checked once.
        EXPECT_TRUE(spinUntil([&] { return !alive(child); }, 20s)) << "child " << child << " outlived its parent";
        // Clears up after a failed expectation, so that no stray child outlives the test.
        if (alive(child)) ::kill(child, SIGKILL);
    }
}

TEST(TempDir, IsPrivateAndRemovedWithLockedContents) {
    std::string path;
    {
        TempDir dir;
        path = dir.path();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits, which st_mode holds as well.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::filesystem::create_directories(dir.file("a/b"));
        std::ofstream(dir.file("a/b/f")) << "x";
        ::chmod(dir.file("a").c_str(), 0);  // a test provoking an access error
        EXPECT_EQ(dir.qpath().toStdString(), path);
    }
    // Folder "a" has mode 0 and still holds "b", so an ordinary user cannot list it. The
    // destructor has to open up the permissions before it can delete the contents.
    EXPECT_FALSE(std::filesystem::exists(path));
}

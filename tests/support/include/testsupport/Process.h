// Running other programs from tests: a short run that is collected whole
// (runProcess, runTool), and a long-running child that is watched while it runs
// (ChildProcess). Children get the test's environment plus `extraEnv`, run in
// their own process group, and are killed (with their own children) at a time-out
// or when the ChildProcess object goes away; a child also ends when the test program
// ends in any way, a SIGKILL at ctest's time-out included.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tkxtest {

// Python helpers run with TKX_PYTHON3, a definition of every test program: Debian's
// python3 as the build found it in /usr/bin, never looked up in PATH, where a version
// manager's shim may come first and take longer to start than a test allows. Scripts
// that are started as programs name /usr/bin/python3 in their first line.

struct ProcessResult {
    bool started = false;   // false: it could not be started, the reason is in `err`
    int exitCode = -1;      // -1 when the program did not exit by itself
    int signal = 0;         // the signal that ended it, also our time-out's SIGKILL
    bool crashed = false;   // ended by a signal (other than our time-out kill)
    bool timedOut = false;  // killed at the time-out
    std::chrono::milliseconds timeout{0};
    std::string out, err;

    bool succeeded() const { return started && exitCode == 0 && !timedOut; }
    // For a failure message: how it ended (its exit code, the signal that ended it, or
    // the time-out), then the end of its stderr.
    std::string describe() const;
};

// How a forked child ended: its exit code, or the signal that ended it.
struct ForkedEnd {
    bool exited = false;
    int code = -1;   // the exit code when it exited
    int signal = 0;  // the signal when one ended it
};

// Runs `body` in a forked copy of the test process (which ends with code 0 after it)
// and waits for it: for code that must crash or end the process on its own.
ForkedEnd runForked(const std::function<void()>& body);

// Runs `program` (a path, or a name looked up in PATH) to its end, feeding it
// `stdinData`. Killed at the time-out. A program that cannot be started gives
// exitCode -1 with the reason in `err`.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout, const std::map<std::string, std::string>& extraEnv = {},
                         const std::string& stdinData = {});

// runProcess for a tool whose output a test needs: its stdout when it exits with code 0;
// otherwise throws std::runtime_error naming the program and saying how it ended.
std::string runTool(const std::string& program, const std::vector<std::string>& args, const std::string& stdinData = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(60),
                    const std::map<std::string, std::string>& extraEnv = {});

// The last `maxBytes` of `text` (from a line start where there is one), for failure messages.
std::string tail(const std::string& text, size_t maxBytes = 2000);

class ChildProcess {
 public:
    ChildProcess();
    ~ChildProcess();  // kills the child (SIGKILL to its process group) if still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Throws std::runtime_error when the program cannot be started, and
    // std::logic_error when this object already ran a child.
    void start(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& extraEnv = {});

    // True once stdout+stderr so far contain `substring`; false at the time-out or
    // when the child ended without printing it.
    bool waitForOutput(const std::string& substring, std::chrono::milliseconds timeout);
    std::string output() const;  // stdout and stderr so far, interleaved as read
    std::string out() const;     // stdout only
    std::string err() const;     // stderr only
    int pid() const { return pid_; }
    bool running();

    void terminate();            // SIGTERM to the child
    void kill();                 // SIGKILL to the child and its process group
    void sendSignal(int signo);  // any signal to the child
    // Exit code once the child ended; 128+signal when a signal ended it; -1 on time-out.
    int wait(std::chrono::milliseconds timeout);
    int exitSignal() const { return exitSignal_; }  // the signal that ended it, or 0
    // For a failure message: whether it still runs or how it ended, then the end of
    // its output.
    std::string describe();

 private:
    bool reap(bool block);
    void readLoop(int outFd, int errFd);

    int pid_ = -1;
    bool reaped_ = false;
    int exitCode_ = -1;
    int exitSignal_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::string combined_, out_, err_;
    bool eof_ = false;
    bool stopReading_ = false;
    std::thread reader_;
};

// The staged application folder ($TKX_APP_DIR) and the source tree
// ($TKX_SOURCE_DIR); both fall back to the folders of this build when the test
// runs outside ctest.
std::string appDir();
std::string sourceDir();

}  // namespace tkxtest

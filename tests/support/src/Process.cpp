/*
 * Starts child processes for tests and collects their output and how they ended. runProcess() does
 * it in one blocking call, feeding stdin and reading both outputs in a single poll loop up to a
 * time-out; runTool() turns a failure into an exception. ChildProcess keeps a child running beside
 * the test: start() hands its output pipes to a reader thread, which fills the buffers under a
 * mutex and notifies waiters, while the owner's calls signal and reap the child. runForked() runs
 * a function in a forked copy of the test program.
 */
#include "testsupport/Process.h"

#include "Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tkxtest {

using Clock = std::chrono::steady_clock;

namespace {

int msLeft(Clock::time_point deadline) {
    // Never negative, as a negative time-out would make poll wait without end.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Reads what is available; false at EOF or on a read error.
bool drain(int fd, std::string& into, std::string* also = nullptr) {
    char buf[8192];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
        if (also) also->append(buf, static_cast<size_t>(n));
        return true;
    }
    // An interrupted read or an empty pipe is not the end: the caller keeps the descriptor and
    // polls again.
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

void decodeStatus(int status, int& exitCode, int& signo) {
    // After an exit signo is 0; after a signal exitCode is -1, which no real exit code can be.
    if (WIFEXITED(status)) {
        exitCode = WEXITSTATUS(status);
        signo = 0;
    } else if (WIFSIGNALED(status)) {
        signo = WTERMSIG(status);
        exitCode = -1;
    }
}

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable set to the empty string counts as unset.
    return v && *v ? std::string(v) : std::string(fallback);
}

std::string signalText(int signo) {
    const char* name = ::strsignal(signo);
    return "signal " + std::to_string(signo) + (name ? std::string(" (") + name + ")" : std::string());
}

std::string endOf(const std::string& label, const std::string& text) {
    if (text.empty()) return "; " + label + " was empty";
    return "; " + label + " ends:\n" + tail(text);
}

}  // namespace

std::string tail(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // Moves the cut to the next line start when there is one: "aaaa\nbbbb\ncc" with maxBytes 8 is
    // cut at 4, finds the newline there and gives "...bbbb\ncc". If the next newline ends the
    // text, the cut stays mid-line, as nothing would be left.
    size_t from = text.size() - maxBytes;
    const size_t line = text.find('\n', from);
    if (line != std::string::npos && line + 1 < text.size()) from = line + 1;
    return "..." + text.substr(from);
}

std::string ProcessResult::describe() const {
    std::string how;
    if (!started) return "could not be started: " + err;
    // Asked before the signal, because a child killed at its time-out has a signal as well.
    if (timedOut) {
        how = "was killed at its time-out of " + std::to_string(timeout.count()) + " ms";
    } else if (signal != 0) {
        how = "was ended by " + signalText(signal);
    } else {
        how = "exited with code " + std::to_string(exitCode);
    }
    return how + endOf("its stderr", err);
}

std::string runTool(const std::string& program, const std::vector<std::string>& args, const std::string& stdinData,
                    std::chrono::milliseconds timeout, const std::map<std::string, std::string>& extraEnv) {
    const ProcessResult result = runProcess(program, args, timeout, extraEnv, stdinData);
    if (!result.succeeded()) throw std::runtime_error(program + " " + result.describe());
    return result.out;
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout, const std::map<std::string, std::string>& extraEnv,
                         const std::string& stdinData) {
    ProcessResult result;
    result.timeout = timeout;
    detail::Spawned child;
    try {
        child = detail::spawn(program, args, extraEnv, true);
    } catch (const std::exception& e) {
        // A failed start is reported in the result and not thrown; describe() takes the reason
        // from `err`.
        result.err = e.what();
        return result;
    }
    result.started = true;
    // A blocking write of a large input could wait on a child that is itself waiting for us to
    // read its output; neither would go on.
    fcntl(child.inFd, F_SETFL, O_NONBLOCK);
    size_t written = 0;
    // With nothing to send, the child gets its end of input at once.
    if (stdinData.empty()) {
        ::close(child.inFd);
        child.inFd = -1;
    }

    const auto deadline = Clock::now() + timeout;
    bool killed = false;
    // Only the outputs keep the loop going: input the child has not read by the time both are
    // closed is dropped.
    while (child.outFd >= 0 || child.errFd >= 0) {
        pollfd fds[3];
        int n = 0;
        // Closed pipes take no slot, so positions shift; the indexes tell which entry is whose, -1
        // for none.
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (child.outFd >= 0) {
            outIdx = n;
            fds[n++] = {child.outFd, POLLIN, 0};
        }
        if (child.errFd >= 0) {
            errIdx = n;
            fds[n++] = {child.errFd, POLLIN, 0};
        }
        if (child.inFd >= 0) {
            inIdx = n;
            fds[n++] = {child.inFd, POLLOUT, 0};
        }
        // After the kill, up to a second of silence is allowed for the remaining output and the
        // end of the pipes.
        const int wait = killed ? 1000 : msLeft(deadline);
        const int rc = ::poll(fds, static_cast<nfds_t>(n), wait);
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0) {
            if (killed) break;  // the pipes are held open by something we cannot kill
            ::kill(-child.pid, SIGKILL);
            result.timedOut = killed = true;
            continue;
        }
        // A hang-up counts as an event too, and drain() goes on returning true until the data left
        // in the pipe is read.
        if (outIdx >= 0 && fds[outIdx].revents && !drain(child.outFd, result.out)) {
            ::close(child.outFd);
            child.outFd = -1;
        }
        if (errIdx >= 0 && fds[errIdx].revents && !drain(child.errFd, result.err)) {
            ::close(child.errFd);
            child.errFd = -1;
        }
        if (inIdx >= 0 && fds[inIdx].revents) {
            bool done = !(fds[inIdx].revents & POLLOUT);  // the child closed its stdin
            if (!done) {
                const ssize_t w = ::write(child.inFd, stdinData.data() + written, stdinData.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // Closing stdin after the last byte is what tells the child that its input is
                // complete.
                done = (w < 0 && errno != EAGAIN && errno != EINTR) || written == stdinData.size();
            }
            if (done) {
                ::close(child.inFd);
                child.inFd = -1;
            }
        }
    }
    for (int fd : {child.inFd, child.outFd, child.errFd}) {
        if (fd >= 0) ::close(fd);
    }

    int status = 0;
    // WNOHANG gives 0 while the child runs, which keeps the loop polling; after a kill the wait
    // blocks, as the end is certain to come.
    while (::waitpid(child.pid, &status, killed ? 0 : WNOHANG) == 0) {
        // Output closed but the child is still there: give it the rest of its time.
        if (msLeft(deadline) == 0) {
            ::kill(-child.pid, SIGKILL);
            result.timedOut = killed = true;
        } else {
            ::usleep(2000);
        }
    }
    decodeStatus(status, result.exitCode, result.signal);
    // A signal that came from our own time-out is not a crash.
    result.crashed = result.signal != 0 && !result.timedOut;
    return result;
}

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {
    // The negative pid addresses the process group, so grandchildren in it go too. The reader is
    // stopped only after the child is reaped, and notices within one poll period of 50 ms.
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGKILL);
        reap(true);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopReading_ = true;
    }
    if (reader_.joinable()) reader_.join();
}

void ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& extraEnv) {
    if (pid_ > 0) throw std::logic_error("ChildProcess::start: already started");
    const detail::Spawned child = detail::spawn(program, args, extraEnv, false);
    pid_ = child.pid;
    // From here on the reader thread alone reads and closes the two descriptors.
    reader_ = std::thread([this, out = child.outFd, err = child.errFd] { readLoop(out, err); });
}

void ChildProcess::readLoop(int outFd, int errFd) {
    while (outFd >= 0 || errFd >= 0) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopReading_) break;
        }
        pollfd fds[2];
        int n = 0;
        int outIdx = -1, errIdx = -1;
        if (outFd >= 0) {
            outIdx = n;
            fds[n++] = {outFd, POLLIN, 0};
        }
        if (errFd >= 0) {
            errIdx = n;
            fds[n++] = {errFd, POLLIN, 0};
        }
        // A bounded wait, so that a grandchild holding our pipes cannot keep the
        // destructor waiting.
        const int rc = ::poll(fds, static_cast<nfds_t>(n), 50);
        // Goes back to the check of stopReading_, which is what ends the loop when the pipes stay
        // open.
        if (rc <= 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // Both streams also go into combined_, in the order they are read here; that can differ
        // from the order of writing.
        if (outIdx >= 0 && fds[outIdx].revents && !drain(outFd, out_, &combined_)) {
            ::close(outFd);
            outFd = -1;
        }
        if (errIdx >= 0 && fds[errIdx].revents && !drain(errFd, err_, &combined_)) {
            ::close(errFd);
            errFd = -1;
        }
        cv_.notify_all();
    }
    if (outFd >= 0) ::close(outFd);
    if (errFd >= 0) ::close(errFd);
    std::lock_guard<std::mutex> lock(mutex_);
    // Also set when the loop was told to stop, so that no waiter is left sleeping.
    eof_ = true;
    cv_.notify_all();
}

bool ChildProcess::waitForOutput(const std::string& substring, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Looks at all output since the start, so text printed before the call counts. The end of
    // output stops the wait early, as nothing more can come.
    cv_.wait_for(lock, timeout, [&] { return combined_.find(substring) != std::string::npos || eof_; });
    return combined_.find(substring) != std::string::npos;
}

std::string ChildProcess::output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return combined_;
}

std::string ChildProcess::out() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string ChildProcess::err() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

bool ChildProcess::reap(bool block) {
    if (pid_ <= 0) return false;
    // The status can be collected only once, and the pid may then be reused by the system: hence
    // reaped_, which the signalling methods check as well.
    if (reaped_) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        reaped_ = true;
        decodeStatus(status, exitCode_, exitSignal_);
    }
    return reaped_;
}

bool ChildProcess::running() { return pid_ > 0 && !reap(false); }

void ChildProcess::sendSignal(int signo) {
    // Reaches the child alone, whereas kill() below takes its whole process group.
    if (pid_ > 0 && !reaped_) ::kill(pid_, signo);
}

void ChildProcess::terminate() { sendSignal(SIGTERM); }

void ChildProcess::kill() {
    if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGKILL);
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + timeout;
    while (!reap(false)) {
        // The child is left running at the time-out; -1 also stands for one never started.
        if (Clock::now() >= deadline) return -1;
        ::usleep(2000);
    }
    {
        // Let the reader take in the last output, unless a grandchild holds the pipes.
        std::unique_lock<std::mutex> lock(mutex_);
        // At least 200 ms, even when the deadline is nearly used up.
        cv_.wait_until(lock, std::max(deadline, Clock::now() + std::chrono::milliseconds(200)), [&] { return eof_; });
    }
    // The shell's convention: a child ended by SIGKILL (9) gives 137.
    return exitSignal_ ? 128 + exitSignal_ : exitCode_;
}

std::string ChildProcess::describe() {
    std::string how;
    if (pid_ <= 0) return "was never started";
    // running() also reaps a child that has ended, which fills in the exit fields read below.
    if (running()) {
        how = "still runs";
    } else if (exitSignal_ != 0) {
        how = "was ended by " + signalText(exitSignal_);
    } else {
        how = "exited with code " + std::to_string(exitCode_);
    }
    return how + endOf("its output", output());
}

std::string appDir() { return envOr("TKX_APP_DIR", TKX_DEFAULT_APP_DIR); }

std::string sourceDir() { return envOr("TKX_SOURCE_DIR", TKX_DEFAULT_SOURCE_DIR); }

ForkedEnd runForked(const std::function<void()>& body) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The copy ends with the test program, as every child of a test does. This thread
        // waits for it, so it outlives the copy.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died between the fork and the prctl sends no signal any more; the changed
        // parent pid shows it.
        if (::getppid() != parent) ::_exit(127);
        body();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ForkedEnd end;
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

}  // namespace tkxtest

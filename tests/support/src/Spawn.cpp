#include "Spawn.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tkxtest::detail {

void ignoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

namespace {

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos && extra.count(entry.substr(0, eq))) continue;
        env.push_back(std::move(entry));
    }
    for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// A test program started without standard streams (no stdin under CI) would get them
// as pipe ends, which the child's own streams then overwrite: /dev/null holds their place.
void holdStandardStreams() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDWR);
        }
    });
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The file to execute: a name without a slash is looked up in the test program's PATH,
// before the fork (the child of a threaded program must not allocate).
std::string resolve(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    const std::string dirs = path && *path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// In the child, between fork and exec: reports errno to the parent and ends.
[[noreturn]] void failInChild(int reportFd) {
    const int error = errno;
    ssize_t ignored = ::write(reportFd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

Spawned forkAndExec(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& extraEnv, bool withStdin) {
    const std::string file = resolve(program);
    if (file.empty()) throw std::runtime_error("cannot start " + program + ": not found in PATH");
    std::vector<std::string> argStrings;
    argStrings.push_back(program);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = mergedEnvironment(extraEnv);
    auto argv = pointers(argStrings);
    auto envp = pointers(envStrings);

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    // O_CLOEXEC: children started at the same time by other threads must not
    // inherit our ends, or EOF would never come.
    if ((withStdin && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        pipe2(report, O_CLOEXEC) != 0) {
        const std::string reason = std::strerror(errno);
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1], &report[0], &report[1]}) closeFd(*fd);
        throw std::runtime_error("cannot create pipes: " + reason);
    }

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. The child ends with the test
        // program, even when that is killed outright; if it already ended, at once.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failInChild(report[1]);
        if (::getppid() != parent) ::_exit(127);
        // A group of its own: a time-out kills the child with whatever it started.
        ::setpgid(0, 0);
        // Default handling and nothing blocked, whatever the test program (or the
        // harness, for SIGPIPE) changed.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int signo = 1; signo < 32; ++signo) {
            if (signo != SIGKILL && signo != SIGSTOP) ::sigaction(signo, &defaults, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int input = withStdin ? in[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) failInChild(report[1]);
        ::execve(file.c_str(), argv.data(), envp.data());
        failInChild(report[1]);
    }
    const int forkError = errno;
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);
    closeFd(report[1]);
    int childError = 0;
    if (pid > 0) {
        // Empty at the exec (the pipe closes with it), or the errno of what failed.
        ssize_t n;
        do {
            n = ::read(report[0], &childError, sizeof childError);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof childError)) childError = 0;
    }
    closeFd(report[0]);
    if (pid < 0 || childError != 0) {
        if (pid > 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        closeFd(in[1]);
        closeFd(out[0]);
        closeFd(err[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(pid < 0 ? forkError : childError));
    }
    return Spawned{pid, in[1], out[0], err[0]};
}

// Forks every child from one thread that lasts as long as the test program: the kernel
// sends the parent-death signal when the thread that forked a child ends, so a child
// started from a short-lived thread would otherwise end with that thread.
class Spawner {
 public:
    static Spawner& instance() {
        static std::atomic<Spawner*> current{nullptr};
        Spawner* existing = current.load();
        // None yet, or the one of the program this process was forked from, whose
        // thread did not come along.
        while (!existing || existing->owner_ != ::getpid()) {
            auto* fresh = new Spawner;
            if (current.compare_exchange_strong(existing, fresh)) {
                // Kept to the end of the program: its thread never ends.
                std::thread([fresh] { fresh->serve(); }).detach();
                return *fresh;
            }
            delete fresh;
        }
        return *existing;
    }

    Spawned run(std::function<Spawned()> job) {
        auto promise = std::make_shared<std::promise<Spawned>>();
        std::future<Spawned> result = promise->get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back([job = std::move(job), promise] {
                try {
                    promise->set_value(job());
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            });
        }
        wake_.notify_one();
        return result.get();
    }

 private:
    void serve() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    const pid_t owner_ = ::getpid();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace

Spawned spawn(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& extraEnv, bool withStdin) {
    ignoreSigpipe();
    holdStandardStreams();
    return Spawner::instance().run([&] { return forkAndExec(program, args, extraEnv, withStdin); });
}

}  // namespace tkxtest::detail

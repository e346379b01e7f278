/*
 * Keeps one child process per program name, with its process id in running_ under mutex_. start
 * spawns it, stop sends SIGTERM and polls until it has gone, and the destructor ends what remains
 * through stopAll. Lookups by name go through runningLocked, which also collects a child that
 * exited by itself.
 */
#include "FirewallPrograms.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// How long a program may take to remove its filters after a stop request.
constexpr std::chrono::seconds kStopWait{10};

// True once the child is gone. waitpid with WNOHANG returns 0 while it still runs; ECHILD means
// there is no such child left to wait for, so that counts as gone too.
bool reaped(pid_t pid, bool block) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

}  // namespace

FirewallPrograms::FirewallPrograms(std::string folder) : folder_(std::move(folder)) {}

FirewallPrograms::~FirewallPrograms() { stopAll(); }

bool FirewallPrograms::runningLocked(const std::string& program) {
    auto it = running_.find(program);
    if (it == running_.end()) return false;
    if (reaped(it->second, false)) {
        // waitpid has released the process id and the system may give it to another process, so
        // the entry must go before anything signals it.
        running_.erase(it);
        return false;
    }
    return true;
}

bool FirewallPrograms::start(const std::string& program) {
    if (!enabled()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (runningLocked(program)) return true;
    const std::string path = folder_ + "/" + program;
    // The simulator blocks its stop signals for its own threads; the program must get them.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so the empty mask alone would not guarantee
    // that SIGTERM ends the program.
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        std::cerr << "tkxd-sim: cannot start " << path << ": " << rc << std::endl;
        return false;
    }
    running_[program] = pid;
    return true;
}

bool FirewallPrograms::stop(const std::string& program) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!runningLocked(program)) return true;
    const pid_t pid = running_[program];
    running_.erase(program);
    ::kill(pid, SIGTERM);
    // mutex_ stays locked during the wait, so other start, stop and pid calls can block for about
    // ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (!reaped(pid, false)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::cerr << "tkxd-sim: " << program << " did not end in time, killing it" << std::endl;
            ::kill(pid, SIGKILL);
            // Collects the killed child so that no zombie stays behind; the caller still gets
            // false.
            reaped(pid, true);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void FirewallPrograms::stopAll() {
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : running_) names.push_back(entry.first);
    }
    // stop locks mutex_ and erases from running_, so it works from a copy of the names with the
    // lock released.
    for (const auto& name : names) stop(name);
}

pid_t FirewallPrograms::pid(const std::string& program) {
    std::lock_guard<std::mutex> lock(mutex_);
    return runningLocked(program) ? running_[program] : 0;
}

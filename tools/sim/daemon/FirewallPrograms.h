// The firewall programs as the real daemon runs them: EnableKillswitch and
// EnableDnsLeakProtection start the program of the staged application folder, the Disable
// calls end it (a stop request, then a kill when it does not end in time). Only the two files
// of the folder given at start are ever run, whatever path a request names.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

class FirewallPrograms {
 public:
    // An empty folder: the mode is off and nothing is ever started.
    explicit FirewallPrograms(std::string folder);
    ~FirewallPrograms();  // ends what still runs

    bool enabled() const { return !folder_.empty(); }
    // Starts the program (a file name of the folder) unless it runs; false when it cannot.
    bool start(const std::string& program);
    // Ends it and waits until it has; true when it was not running or ended.
    bool stop(const std::string& program);
    void stopAll();
    // Its process id while it runs, else 0.
    pid_t pid(const std::string& program);

 private:
    bool runningLocked(const std::string& program);

    const std::string folder_;
    std::mutex mutex_;
    std::map<std::string, pid_t> running_;
};

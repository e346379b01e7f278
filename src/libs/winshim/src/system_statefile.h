// Small helpers of the system, adapters, processes and filtering facilities: files
// under the state root that several processes read and replace whole, and whether
// the process that wrote one is still alive.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "winshim/support/stateroot.h"

namespace winshim::detail {

inline std::string stateFolder(const std::string& name) {
    std::string dir = winshim::stateRoot();
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        dir += "/" + name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        ::mkdir(dir.c_str(), 0700);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return dir;
}

inline std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the file in one step, so that readers see the old or the new content.
inline bool replaceFile(const std::string& path, const std::string& content) {
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << content;
        if (!out.flush()) return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// The start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat),
// which tells a process from a later one with the same pid. 0 when it is gone or a zombie.
inline unsigned long long processStartTime(int pid) {
    auto stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return 0;
    auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 > stat->size()) return 0;
    std::istringstream fields(stat->substr(close + 2));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X") return 0;
    std::string skip;
    for (int field = 4; field < 22; ++field) fields >> skip;
    unsigned long long start = 0;
    fields >> start;
    return start;
}

inline bool processAlive(int pid, unsigned long long startTime) {
    return pid > 0 && startTime != 0 && processStartTime(pid) == startTime;
}

// An exclusive lock on a file under the state root for as long as the object lives.
class StateLock {
 public:
    explicit StateLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~StateLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

 private:
    int fd_;
};

}  // namespace winshim::detail

#include "services_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "winshim/support/stateroot.h"
#include "winshim/support/widetext.h"

namespace winshim::detail {

namespace {

// One line per service: state, pid, start error, state after start, pid after start,
// a tab, then the name in UTF-8 (last, so that it may hold blanks).
constexpr const char* kTableFile = "/services.tbl";
constexpr const char* kLockFile = "/services.lock";

class FileLock {
 public:
    FileLock(const std::string& path, int operation) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) throw std::runtime_error("winshim: cannot open the service table lock " + path);
        while (::flock(fd_, operation) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                throw std::runtime_error("winshim: cannot lock the service table");
            }
        }
    }
    ~FileLock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

 private:
    int fd_ = -1;
};

ServiceTable load(const std::string& path) {
    ServiceTable table;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        winshim::ServiceEntry entry;
        if (!(fields >> entry.state >> entry.processId >> entry.startError >> entry.stateAfterStart >>
              entry.processIdAfterStart))
            continue;  // a damaged line names no service
        if (fields.get() != '\t') continue;
        std::string name;
        std::getline(fields, name);
        if (name.empty()) continue;
        entry.name = winshim::fromUtf8(name);
        table.push_back(entry);
    }
    return table;
}

void store(const std::string& path, const ServiceTable& table) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& entry : table)
            out << entry.state << ' ' << entry.processId << ' ' << entry.startError << ' ' << entry.stateAfterStart
                << ' ' << entry.processIdAfterStart << '\t' << winshim::toUtf8(entry.name) << '\n';
        out.flush();
        if (!out) throw std::runtime_error("winshim: cannot write the service table " + temporary);
    }
    // Replaced in one step, so that a reader never sees half a table.
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error("winshim: cannot replace the service table " + path);
}

// The table as last read, with the file it was read from held open. A writer never changes
// the file in place, it renames a new one over it, and a file held open keeps its inode number:
// while the path still names the same device and inode, the table is the one held. A service's
// state watched every half second so costs one stat, not a lock and a read of the whole table.
class HeldTable {
 public:
    ~HeldTable() { closeFile(); }

    // The held table when `path` still names its file (or still names none).
    bool current(const std::string& path, ServiceTable& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!valid_ || path != path_) return false;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT || fd_ >= 0) return false;
        } else if (fd_ < 0 || st.st_dev != dev_ || st.st_ino != ino_) {
            return false;
        }
        out = table_;
        return true;
    }

    // Called under the table's shared lock, when no writer can replace the file.
    void hold(const std::string& path, const ServiceTable& table) {
        std::lock_guard<std::mutex> lock(mutex_);
        closeFile();
        valid_ = false;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0) {
            if (::fstat(fd, &st) != 0) {
                ::close(fd);
                return;
            }
            dev_ = st.st_dev;
            ino_ = st.st_ino;
        } else if (errno != ENOENT) {
            return;
        }
        fd_ = fd;
        path_ = path;
        table_ = table;
        valid_ = true;
    }

    void forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        closeFile();
        valid_ = false;
    }

 private:
    void closeFile() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::mutex mutex_;
    bool valid_ = false;
    std::string path_;
    int fd_ = -1;  // the file read; -1 when there was none
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    ServiceTable table_;
};

HeldTable& heldTable() {
    static HeldTable* instance = new HeldTable;  // outlives static destructors
    return *instance;
}

}  // namespace

ServiceTable readServiceTable() {
    ServiceTable table;
    if (heldTable().current(winshim::stateRootPath() + kTableFile, table)) return table;
    const std::string root = winshim::stateRoot();
    FileLock lock(root + kLockFile, LOCK_SH);
    table = load(root + kTableFile);
    heldTable().hold(root + kTableFile, table);
    return table;
}

bool changeServiceTable(const std::function<bool(ServiceTable&)>& change) {
    const std::string root = winshim::stateRoot();
    FileLock lock(root + kLockFile, LOCK_EX);
    ServiceTable table = load(root + kTableFile);
    if (!change(table)) return false;
    heldTable().forget();
    store(root + kTableFile, table);
    return true;
}

long findService(const ServiceTable& table, const std::wstring& name) {
    for (size_t i = 0; i < table.size(); ++i)
        if (winshim::equalsIgnoringCase(table[i].name, name)) return static_cast<long>(i);
    return -1;
}

}  // namespace winshim::detail

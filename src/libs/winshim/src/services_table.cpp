#include "services_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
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

ServiceTable parse(std::istream& in) {
    ServiceTable table;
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

ServiceTable load(const std::string& path) {
    std::ifstream in(path);
    return parse(in);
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

// What tells one version of the table file from another: a change of the file, in place or by a
// rename over it, gives it another inode or another change time.
struct FileVersion {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
};

FileVersion versionOf(const struct stat& st) {
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool operator==(const FileVersion& a, const FileVersion& b) {
    if (a.exists != b.exists) return false;
    return !a.exists ||
           (a.dev == b.dev && a.ino == b.ino && a.size == b.size && same(a.mtime, b.mtime) && same(a.ctime, b.ctime));
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The table as last read, with the file it was read from held open (so that its inode number
// stays its own). While the path still names a file of the same version, the table is the one
// held: a service's state watched every half second costs one stat, not a read of the whole
// table. A file whose change time is not older than the clock's reading before it was read may
// change again within the same tick of the file system's clock, unseen by its times: such a
// table is read again on the next call. The table is the process's own: a forked child (whose
// copy of the lock another thread of its parent may have held) reads the file each time.
class HeldTable {
 public:
    ~HeldTable() { closeFile(); }

    // The held table when `path` still names the version of the file read (or still names none).
    bool current(const std::string& path, std::optional<ServiceTable>& out) {
        if (::getpid() != owner_) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!valid_ || path != path_) return false;
        struct stat st {};
        FileVersion now;
        if (::stat(path.c_str(), &st) == 0) now = versionOf(st);
        else if (errno != ENOENT) return false;
        if (!(now == version_)) return false;
        out = table_;
        return true;
    }

    void hold(const std::string& path, int fd, const FileVersion& version, const timespec& readFrom,
              const std::optional<ServiceTable>& table) {
        if (::getpid() != owner_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        closeFile();
        fd_ = fd;
        path_ = path;
        version_ = version;
        table_ = table;
        valid_ = !version.exists || before(version.ctime, readFrom);
    }

    void forget() {
        if (::getpid() != owner_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        closeFile();
        valid_ = false;
    }

 private:
    void closeFile() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    const pid_t owner_ = ::getpid();
    std::mutex mutex_;
    bool valid_ = false;
    std::string path_;
    int fd_ = -1;  // the file read; -1 when there was none
    FileVersion version_;
    std::optional<ServiceTable> table_;
};

HeldTable& heldTable() {
    static HeldTable* instance = new HeldTable;  // outlives static destructors
    return *instance;
}

// Reads the table through one descriptor, so that the version held is the file read. Takes no
// lock and makes nothing: every writer renames a whole table into place, and a reader must not
// make files in a state folder that its owner may be removing.
std::optional<ServiceTable> readFile(const std::string& path) {
    // The coarse clock is the one file times are taken from; a write after this reading is
    // stamped no earlier than it.
    timespec readFrom{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &readFrom);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) throw std::runtime_error("winshim: cannot open the service table " + path);
        heldTable().hold(path, -1, FileVersion{}, readFrom, std::nullopt);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        throw std::runtime_error("winshim: cannot read the service table " + path);
    }
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            throw std::runtime_error("winshim: cannot read the service table " + path);
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    std::istringstream in(text);
    std::optional<ServiceTable> table = parse(in);
    heldTable().hold(path, fd, versionOf(st), readFrom, table);
    return table;
}

}  // namespace

std::optional<ServiceTable> readServiceTableIn(const std::string& root) {
    const std::string path = root + kTableFile;
    std::optional<ServiceTable> table;
    if (heldTable().current(path, table)) return table;
    return readFile(path);
}

ServiceTable readServiceTable() { return readServiceTableIn(winshim::stateRootPath()).value_or(ServiceTable{}); }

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

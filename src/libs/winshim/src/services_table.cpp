#include "services_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

}  // namespace

ServiceTable readServiceTable() {
    const std::string root = winshim::stateRoot();
    FileLock lock(root + kLockFile, LOCK_SH);
    return load(root + kTableFile);
}

bool changeServiceTable(const std::function<bool(ServiceTable&)>& change) {
    const std::string root = winshim::stateRoot();
    FileLock lock(root + kLockFile, LOCK_EX);
    ServiceTable table = load(root + kTableFile);
    if (!change(table)) return false;
    store(root + kTableFile, table);
    return true;
}

long findService(const ServiceTable& table, const std::wstring& name) {
    for (size_t i = 0; i < table.size(); ++i)
        if (winshim::equalsIgnoringCase(table[i].name, name)) return static_cast<long>(i);
    return -1;
}

}  // namespace winshim::detail

#include "winshim/mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "handle_table.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"
#include "winshim/support/hex.h"
#include "winshim/support/stateroot.h"
#include "winshim/testing/mutex.h"

namespace {

constexpr const char* kKind = "mutex";

// One held mutex: the descriptor that keeps the shared lock on its file.
struct NamedMutex : winshim::detail::KernelObject {
    explicit NamedMutex(int fd) : fd(fd) {}
    ~NamedMutex() override { ::close(fd); }
    const char* kind() const override { return kKind; }
    int fd;
};

// Names may hold any character but '\' (a namespace separator on Windows); the file
// name spells every other byte outside [A-Za-z0-9-] as %xx.
bool fileOfName(const std::string& name, std::string& path) {
    if (name.empty() || name.size() > 260 || name.find('\\') != std::string::npos) return false;
    const std::string encoded = winshim::percentEscaped(name);
    try {
        const std::string folder = winshim::stateRoot() + "/named-objects";
        ::mkdir(folder.c_str(), 0700);
        path = folder + "/" + encoded;
    } catch (...) {
        return false;
    }
    return true;
}

// Serialises the check for other holders with the taking of our own shared lock,
// across processes: without it two creators could both see themselves first.
class GuardLock {
 public:
    explicit GuardLock(const std::string& path)
        : fd_(::open((path + ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~GuardLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

 private:
    int fd_;
};

// True when a lock of another open description is on the file.
bool heldByAnyone(const std::string& path) {
    const int probe = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (probe < 0) return false;
    const bool held = ::flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(probe);
    return held;
}

}  // namespace

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
    if (auto code = winshim::detail::injectedFailure("CreateMutexA")) {
        SetLastError(*code);
        return nullptr;
    }
    if (initialOwner) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::string path;
    if (!name || !fileOfName(name, path)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    GuardLock guard(path);
    if (!guard.ok()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const bool existed = heldByAnyone(path);
    // Handles are not inherited: a child process does not keep the mutex alive.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_SH) != 0) {
        if (fd >= 0) ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HANDLE handle = winshim::detail::registerHandle(std::make_shared<NamedMutex>(fd));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

namespace winshim::testing {

bool namedMutexExists(const std::string& name) {
    std::string path;
    return fileOfName(name, path) && heldByAnyone(path);
}

}  // namespace winshim::testing

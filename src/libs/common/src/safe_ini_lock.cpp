// The takeover of a settings lock file that names no owner. Qt's writers lock "<file>.lock" with
// QLockFile: it creates the file, takes the file's own exclusive lock at once (flock, and a POSIX
// record lock for network file systems), then writes its process, program and host into it, and
// holds that lock for as long as it writes. So a lock that a writer holds is told by that lock,
// not by its text: the text may be garbled while a live writer holds the file. QLockFile itself
// takes the same exclusive lock before it removes a stale lock file, and so does this.
//
// Everything is done on the file as it was opened: its text, its date and its lock are the
// opened file's, and it is removed only while it is still the file at its path, so a lock that
// another writer put in its place meanwhile is never removed in its stead.
//
// The calls are the platform's file calls (winshim): on this system they take the same locks
// as QLockFile (flock, and a POSIX record lock); on Windows, QLockFile keeps its file open
// without sharing instead, and a takeover there would open it the same way.
#include "common/safe_ini.h"

#include <QByteArray>
#include <QDateTime>
#include <QDebug>
#include <QThread>

#include <cstdint>
#include <string>

#include "winshim/fileinfo.h"
#include "winshim/filelock.h"
#include "winshim/files.h"
#include "winshim/handles.h"

namespace safe_ini {

namespace {

// How long a writer may take between creating a lock and filling it in, generously.
constexpr qint64 kLockSettleMs = 2000;
// A lock's text: a process id, a program, a host and a machine id.
constexpr int kLockTextBytes = 4096;

// Milliseconds from 1 January 1601 (a FILETIME's start) to 1 January 1970.
constexpr qint64 kFileTimeEpochMs = 11644473600000;

qint64 msSinceEpoch(const FILETIME& time) {
    const std::uint64_t ticks = std::uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    return qint64(ticks / 10000) - kFileTimeEpochMs;
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

class OpenedLock {
 public:
    // Opened for reading and writing (a lock is taken on a file open for writing), a link
    // itself and not what it points to.
    explicit OpenedLock(const QString& path)
        : name_(path.toStdWString()),
          file_(CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr)) {}
    ~OpenedLock() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);  // also lets go of its exclusive lock
    }
    OpenedLock(const OpenedLock&) = delete;
    OpenedLock& operator=(const OpenedLock&) = delete;

    bool isFile() const {
        BY_HANDLE_FILE_INFORMATION info{};
        return file_ != INVALID_HANDLE_VALUE && GetFileType(file_) == FILE_TYPE_DISK &&
               GetFileInformationByHandle(file_, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    // Whether its text names the process that made it, read as QLockFile reads it: the first
    // line, less its last character, a process id above 0.
    bool namesOwner() const {
        char text[kLockTextBytes];
        OVERLAPPED fromStart{};
        DWORD n = 0;
        if (!ReadFile(file_, text, sizeof text, &n, &fromStart) || n == 0) return false;
        QByteArray line(text, int(n));
        const int end = line.indexOf('\n');
        if (end >= 0) line.truncate(end + 1);
        line.chop(1);
        if (line.isEmpty()) return false;
        bool ok = false;
        const qint64 pid = line.toLongLong(&ok);
        return ok && pid > 0;
    }

    // Milliseconds since it was last written; negative when it is dated in the future.
    qint64 ageMs() const {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file_, &info)) return 0;
        return QDateTime::currentMSecsSinceEpoch() - msSinceEpoch(info.ftLastWriteTime);
    }

    // Takes its own exclusive lock as QLockFile does, without waiting: false while a writer holds
    // it. Held until the file is closed.
    bool lockExclusively() {
        OVERLAPPED fromStart{};
        return LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                          &fromStart);
    }

    // Whether its path still names this file (not one put in its place since it was opened).
    bool atItsPath() const {
        BY_HANDLE_FILE_INFORMATION opened{};
        BY_HANDLE_FILE_INFORMATION named{};
        if (!GetFileInformationByHandle(file_, &opened)) return false;
        const HANDLE atPath =
            CreateFileW(name_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (atPath == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(atPath, &named);
        CloseHandle(atPath);
        return known && sameFile(opened, named);
    }

    bool removeFromItsPath() const { return DeleteFileW(name_.c_str()); }

 private:
    const std::wstring name_;
    const HANDLE file_;
};

}  // namespace

void takeOverOwnerlessLock(const QString& path) {
    const QString lockPath = path + QStringLiteral(".lock");
    OpenedLock lock(lockPath);
    if (!lock.isFile() || lock.namesOwner()) return;
    // A writer fills the lock in the call that creates it: one found empty or garbled belongs to
    // a writer that was ended in between, unless it was made a moment ago (another instance of
    // the program starting beside this one may be in that call now). Such a lock, and one dated
    // in the future (whose age says nothing), is looked at again once that moment has passed.
    const qint64 ageMs = lock.ageMs();
    if (ageMs < kLockSettleMs) {
        QThread::msleep(static_cast<unsigned long>(ageMs < 0 ? kLockSettleMs : kLockSettleMs - ageMs));
        if (lock.namesOwner() || !lock.atItsPath()) return;
    }
    // Held by a writer whatever its text says: the writer removes it when it is done.
    if (!lock.lockExclusively()) return;
    if (!lock.atItsPath()) return;
    const bool removed = lock.removeFromItsPath();
    qWarning().noquote() << (removed ? "Removed the lock file" : "Cannot remove the lock file") << lockPath
                         << "that names no owner";
}

}  // namespace safe_ini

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
// The calls are the POSIX ones that QLockFile makes on this system (on Windows, QLockFile keeps
// its file open without sharing instead, and a takeover there would open it the same way).
#include "common/safe_ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QThread>

namespace safe_ini {

namespace {

// How long a writer may take between creating a lock and filling it in, generously.
constexpr qint64 kLockSettleMs = 2000;
// A lock's text: a process id, a program, a host and a machine id.
constexpr int kLockTextBytes = 4096;

class OpenedLock {
 public:
    explicit OpenedLock(const QString& path)
        : name_(QFile::encodeName(path)), fd_(::open(name_.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)) {}
    ~OpenedLock() {
        if (fd_ >= 0) ::close(fd_);  // also lets go of its exclusive lock
    }
    OpenedLock(const OpenedLock&) = delete;
    OpenedLock& operator=(const OpenedLock&) = delete;

    bool isFile() const {
        struct stat info {};
        return fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    }

    // Whether its text names the process that made it, read as QLockFile reads it: the first
    // line, less its last character, a process id above 0.
    bool namesOwner() const {
        char text[kLockTextBytes];
        const ssize_t n = ::pread(fd_, text, sizeof text, 0);
        if (n <= 0) return false;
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
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return 0;
        const qint64 written = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
        return QDateTime::currentMSecsSinceEpoch() - written;
    }

    // Takes its own exclusive lock as QLockFile does, without waiting: false while a writer holds
    // it. Held until the file is closed.
    bool lockExclusively() {
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
        struct flock record {};
        record.l_type = F_WRLCK;
        record.l_whence = SEEK_SET;
        record.l_start = 0;
        record.l_len = 0;  // the whole file
        return ::fcntl(fd_, F_SETLK, &record) == 0;
    }

    // Whether its path still names this file (not one put in its place since it was opened).
    bool atItsPath() const {
        struct stat opened {};
        struct stat named {};
        return ::fstat(fd_, &opened) == 0 && ::lstat(name_.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
               opened.st_ino == named.st_ino;
    }

    bool removeFromItsPath() const { return ::unlink(name_.constData()) == 0; }

 private:
    const QByteArray name_;
    const int fd_;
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

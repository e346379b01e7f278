#include "settings/IniFiles.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#include "common/safe_ini.h"

namespace ini_files {

namespace {

// How long a writer may take between creating a lock and filling it in, generously.
constexpr qint64 kLockSettleMs = 2000;

}  // namespace

QString openable(const QString& path, const QString& what) {
    if (safe_ini::prepareForReading(path, what)) return path;
    // The damaged file is a plain file: nothing can be made below it.
    return path + QStringLiteral("/unread");
}

void takeOverOwnerlessLock(const QString& path) {
    const QString lockPath = path + QStringLiteral(".lock");
    const auto ownerless = [&lockPath] {
        const QFileInfo info(lockPath);
        if (!info.exists() || !info.isFile()) return false;
        qint64 pid = 0;
        QString host;
        QString application;
        return !QLockFile(lockPath).getLockInfo(&pid, &host, &application);
    };
    if (!ownerless()) return;
    // A writer fills the lock in the call that creates it: one found empty or garbled belongs to
    // a writer that was ended in between, unless it was made a moment ago (another instance of
    // the program starting beside this one may be in that call now): such a lock is looked at
    // again once it is old enough.
    const qint64 ageMs = QFileInfo(lockPath).lastModified().msecsTo(QDateTime::currentDateTime());
    if (ageMs >= 0 && ageMs < kLockSettleMs) {
        QThread::msleep(static_cast<unsigned long>(kLockSettleMs - ageMs));
        if (!ownerless()) return;
    }
    const bool removed = QFile::remove(lockPath);
    qWarning().noquote() << (removed ? "Removed the lock file" : "Cannot remove the lock file") << lockPath
                         << "that names no owner";
}

bool restrictToOwner(const QString& path) {
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QString folder = QFileInfo(path).absolutePath();
    bool ok = QDir().mkpath(folder) && QFile::setPermissions(folder, ownerOnly | QFileDevice::ExeOwner);
    if (ok && !QFileInfo::exists(path)) {
        QFile file(path);
        // The mode is set before anything is written; later writes replace the file with one of
        // the same mode.
        ok = file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.setPermissions(ownerOnly);
    } else if (ok) {
        ok = QFileInfo(path).isFile() && QFile::setPermissions(path, ownerOnly);
    }
    if (!ok) qWarning().noquote() << "Cannot keep" << path << "to its owner";
    return ok;
}

}  // namespace ini_files

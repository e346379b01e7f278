#include "settings/IniFiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/safe_ini.h"

namespace ini_files {

QString openable(const QString& path, const QString& what) {
    if (safe_ini::prepareForReading(path, what)) return path;
    // The damaged file is a plain file: nothing can be made below it.
    return path + QStringLiteral("/unread");
}

QString readOnce(const QString& path, const QString& what, QByteArray* contents) {
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return path;  // nothing to read, or QSettings reports it
        if (file.size() <= safe_ini::kMaxFileBytes) {
            QByteArray bytes = file.readAll();
            if (safe_ini::unsafeReason(bytes).isEmpty()) {
                *contents = std::move(bytes);
                return path;
            }
        }
    }
    return openable(path, what);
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

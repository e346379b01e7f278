/*
 * Creates a file with owner-only permissions, or tightens those of an existing one.
 */
#include "PrivateFile.h"

#include <QFile>

bool restrictToOwner(const QString& path) {
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!QFile::exists(path)) {
        QFile file(path);
        // Set the mode before anything is written into it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
        const bool ok = file.setPermissions(ownerOnly);
        file.close();
        return ok;
    }
    // Qt may report the owner's rights as User flags too, so these are tolerated; a group, other
    // or execute flag leads to setPermissions.
    if ((QFile::permissions(path) & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)) == 0) {
        return true;
    }
    return QFile::setPermissions(path, ownerOnly);
}
